#pragma once
// Captures the program log's records for tests: installed once per test
// process at the most verbose level, with the engine's log forwarded to it.

#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace kest::rtc::test {

struct Captured {
  kest::log::Level level;
  std::string target;
  std::string message;
  bool operator==(const Captured&) const = default;
};

class LogCapture {
 public:
  // The process's capture, emptied.
  static LogCapture& fresh();
  std::vector<Captured> records();
  // Messages written at `level` under "libwebrtc", without the engine's
  // "(<file>) " in front.
  std::vector<std::string> engine_lines(kest::log::Level level);
  void add(Captured record);

 private:
  std::mutex mutex_;
  std::vector<Captured> records_;
};

}  // namespace kest::rtc::test
