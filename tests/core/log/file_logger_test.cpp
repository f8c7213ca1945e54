/*
 * Checks the logging pieces from the plain functions outward: a word to a level, a record to a
 * line, then a FileLogger on real files, and last the process-wide init_logging. Tests that look
 * at a file make a TempDir of their own and read the text back with read_file. The init_logging
 * tests run their body in a child process through EXPECT_EXIT, so the environment and logger of
 * the parent stay untouched, and the parent judges the child by its exit code and, where one is
 * written, by its file.
 */
#include "core/log/file_logger.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace kest::log {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  // The process id and the running test's name keep test processes that run side by side out of
  // each other's folder. current_test_info() is null outside a running test, so a TempDir can only
  // be made inside one.
  fs::path path = fs::temp_directory_path() / ("kest-log-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(LevelFromWord, MapsOnlyExactWords) {
  // Only "error", "warn" and "debug", spelled exactly, leave the Info default: case and
  // surrounding spaces count, and neither stray bytes nor an unset value is an error.
  const std::vector<std::pair<std::optional<std::string_view>, Level>> cases = {
      {"error", Level::Error}, {"warn", Level::Warn},  {"debug", Level::Debug},   {"info", Level::Info},
      {"trace", Level::Info},  {"DEBUG", Level::Info}, {"Warn", Level::Info},     {" warn", Level::Info},
      {"warn ", Level::Info},  {"", Level::Info},      {"\xff\xfe", Level::Info}, {std::nullopt, Level::Info},
  };
  for (const auto& [word, level] : cases) {
    EXPECT_EQ(level_from_word(word), level) << (word ? std::string(*word) : "<unset>");
  }
}

TEST(FormatLine, SecondsLevelTargetMessage) {
  using namespace std::chrono;
  // 1700000000123 ms is 1700000000 s and 123 ms, printed as 1700000000.123; the extra 456 µs do
  // not show.
  const system_clock::time_point at{milliseconds(1700000000123) + microseconds(456)};
  EXPECT_EQ(format_line(at, {Level::Warn, "kest_core::call", "hello"}), "1700000000.123 WARN kest_core::call: hello\n");
  // A newline inside the message is not escaped, so one record can take two lines of the file.
  EXPECT_EQ(format_line(at, {Level::Error, "libwebrtc", "a\nb"}), "1700000000.123 ERROR libwebrtc: a\nb\n");
  // A time before the epoch prints as 0.000, not as a negative number.
  const system_clock::time_point before_1970{-seconds(5)};
  EXPECT_EQ(format_line(before_1970, {Level::Debug, "t", "m"}), "0.000 DEBUG t: m\n");
}

TEST(FileLogger, TruncatesAndWritesEnabledRecordsOnly) {
  TempDir dir;
  const auto path = dir.path / "kest.log";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the logger opens the file.
  std::ofstream(path) << "old content\n";
  auto logger = FileLogger::open(path.string(), Level::Warn);
  ASSERT_TRUE(logger);
  // Empty before anything is logged: open() itself truncates, not the first write.
  EXPECT_EQ(read_file(path), "");
  logger->log({Level::Info, "kest", "not written"});
  logger->log({Level::Error, "kest", "written"});
  logger->flush();
  const std::string text = read_file(path);
  // regex_match has to cover the whole file, so this also proves that the Info record is absent.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d{3} ERROR kest: written\n)"))) << text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file already existed with the mode std::ofstream gave it, so open() must narrow an
  // existing file too, not only one it creates.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLogger, RefusesUnopenablePathsAndLinks) {
  TempDir dir;
  EXPECT_FALSE(FileLogger::open((dir.path / "missing" / "kest.log").string(), Level::Info));
  const auto target = dir.path / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path / "link.log");
  EXPECT_FALSE(FileLogger::open((dir.path / "link.log").string(), Level::Info));
  // The target could have been opened, so the refusal is due to the link; its content shows that
  // nothing was truncated on the way.
  EXPECT_EQ(read_file(target), "keep");
}

TEST(FileLogger, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  const auto path = dir.path / "kest.log";
  auto logger = FileLogger::open(path.string(), Level::Info);
  ASSERT_TRUE(logger);
  constexpr int threads = 8, lines = 500;
  std::vector<std::thread> pool;
  const std::string payload(200, 'x');
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) logger->log({Level::Info, "t" + std::to_string(t), payload});
    });
  for (auto& th : pool) th.join();
  std::istringstream in(read_file(path));
  // The digit range goes with threads = 8 and x{200} with the payload; change them together.
  const std::regex line_shape(R"(\d+\.\d{3} INFO t[0-7]: x{200})");
  int count = 0;
  // A torn or mixed line fails the pattern, and a lost one shows in the count: 8 * 500 = 4000
  // lines.
  for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, line_shape)) << line;
  EXPECT_EQ(count, threads * lines);
}

// init_logging installs once per process, so its whole path runs in a child.
TEST(InitLogging, InstallsFromEnvironmentOnce) {
  TempDir dir;
  const auto path = dir.path / "run.log";
  // std::exit does not unwind the stack, so the child never runs ~TempDir and the parent can still
  // read the file.
  EXPECT_EXIT(
      {
        ::setenv("KEST_LOG", path.c_str(), 1);
        ::setenv("KEST_LOG_LEVEL", "warn", 1);
        init_logging();
        info("kest", "dropped");
        warn("kest", "kept {}", 1);
        ::setenv("KEST_LOG_LEVEL", "debug", 1);
        init_logging();  // a second logger is ignored
        debug("kest", "still dropped");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = read_file(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d{3} WARN kest: kept 1\n)"))) << text;
}

TEST(InitLogging, NoPathMeansNoLogger) {
  // The child exits with 0 only when even Error is disabled, though a level is set.
  EXPECT_EXIT(
      {
        ::unsetenv("KEST_LOG");
        ::setenv("KEST_LOG_LEVEL", "debug", 1);
        init_logging();
        std::exit(enabled(Level::Error) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kest::log
