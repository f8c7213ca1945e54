#pragma once
// The log file named by KEST_LOG, one line a record.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log.hpp"

namespace kest::log {

// KEST_LOG_LEVEL word to maximum level; compared byte for byte, anything else is info.
Level level_from_word(std::optional<std::string_view> word);

// "<seconds>.<ms> LEVEL target: message\n"; a time before 1970 is written as 0.000.
std::string format_line(std::chrono::system_clock::time_point now, const Record& record);

class FileLogger final : public Logger {
 public:
  // Creates or truncates the file; none when it cannot be opened. The file is
  // private to the user (0600) and a symbolic link at the path is refused.
  static std::unique_ptr<FileLogger> open(const std::string& path, Level max);
  ~FileLogger() override;

  bool enabled(Level level) const override;
  void log(const Record& record) override;
  void flush() override;

 private:
  FileLogger(int fd, Level max) : fd_(fd), max_(max) {}

  int fd_;
  Level max_;
  std::mutex lock_;
};

// Reads KEST_LOG and KEST_LOG_LEVEL and installs the file logger; silently
// does nothing when KEST_LOG is unset or empty or the file cannot be created.
void init_logging();

}  // namespace kest::log
