#include "core/log/file_logger.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file/file.hpp"

namespace kest::log {

Level level_from_word(std::optional<std::string_view> word) {
  if (!word) return Level::Info;
  if (*word == "error") return Level::Error;
  if (*word == "warn") return Level::Warn;
  if (*word == "debug") return Level::Debug;
  return Level::Info;
}

std::string format_line(std::chrono::system_clock::time_point now, const Record& record) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const double seconds = since_epoch > 0 ? static_cast<double>(since_epoch) / 1e9 : 0.0;
  return fmt::format("{:.3f} {} {}: {}\n", seconds, level_name(record.level), record.target, record.message);
}

std::unique_ptr<FileLogger> FileLogger::open(const std::string& path, Level max) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);  // an existing file keeps its mode through O_CREAT
  return std::unique_ptr<FileLogger>(new FileLogger(fd, max));
}

FileLogger::~FileLogger() { ::close(fd_); }

bool FileLogger::enabled(Level level) const { return static_cast<int>(level) <= static_cast<int>(max_); }

void FileLogger::log(const Record& record) {
  if (!enabled(record.level)) return;
  // Formatted before the lock so that only the write is serialised.
  const std::string line = format_line(std::chrono::system_clock::now(), record);
  std::lock_guard guard(lock_);
  (void)file::write_all(fd_, line);  // a line that cannot be written is abandoned
}

void FileLogger::flush() { std::lock_guard guard(lock_); }

void init_logging() {
  const char* path = std::getenv("KEST_LOG");
  if (path == nullptr || *path == '\0') return;
  // A second call must not truncate the file the installed logger writes to.
  if (installed()) return;
  const char* word = std::getenv("KEST_LOG_LEVEL");
  const Level max = level_from_word(word ? std::optional<std::string_view>(word) : std::nullopt);
  auto logger = FileLogger::open(path, max);
  if (!logger) return;
  install(std::move(logger), max);
}

}  // namespace kest::log
