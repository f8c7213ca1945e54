#include "core/file/file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kest::file {
namespace {

namespace fs = std::filesystem;

void ignore_signal(int) {}

// A pipe far smaller than the text makes the writer block and resume many
// times; signals without SA_RESTART interrupt it, before or after some bytes.
TEST(File, WriteAllSurvivesPartialWritesAndInterruptions) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: blocked writes end early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);

  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 4096);
  std::atomic<bool> done = false;
  std::expected<void, int> written;
  std::thread writer([&] {
    written = write_all(ends[1], text);
    ::close(ends[1]);
    done = true;
  });
  std::string got;
  char chunk[1000];
  for (int reads = 0; reads < 100000; ++reads) {
    if (!done && reads % 50 == 0) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(written.has_value());
  EXPECT_TRUE(got == text);
}

TEST(File, ReadsWholeFilesUpToTheLimitAndNamesErrors) {
  const fs::path path = fs::temp_directory_path() / ("kest-file-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "0123456789";
  EXPECT_EQ(read_file(path), "0123456789");
  EXPECT_EQ(read_file(path, 10), "0123456789");
  EXPECT_EQ(read_file(path, 9), std::unexpected(EFBIG));
  fs::remove(path);
  const auto missing = read_file(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
}

TEST(File, ReplaceFileLeavesTheTargetWholeOrUnchanged) {
  const fs::path folder = fs::temp_directory_path() / ("kest-replace-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path target = folder / "data";
  ASSERT_TRUE(replace_file(target, "first", 0640));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(replacement_path(target)));

  fs::create_directory(replacement_path(target));  // nothing can be written in its place
  EXPECT_EQ(replace_file(target, "second", 0640), std::unexpected(EISDIR));
  EXPECT_EQ(read_file(target), "first");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kest::file
