#include "engine/logging.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

namespace kest::engine {

namespace {

struct SinkEntry {
  LogSink* sink;
  LoggingSeverity min_severity;
};

struct LogState {
  std::mutex mutex;
  std::vector<SinkEntry> sinks;
  bool to_stderr = true;
  std::atomic<int> min_severity{static_cast<int>(LoggingSeverity::Warning)};

  // Called with the lock held.
  void recompute() {
    int min = to_stderr ? static_cast<int>(LoggingSeverity::Warning) : static_cast<int>(LoggingSeverity::None);
    for (const auto& entry : sinks) min = std::min(min, static_cast<int>(entry.min_severity));
    min_severity = min;
  }
};

LogState& state() {
  // Never destroyed: sinks held by other statics remove themselves during
  // the process's exit, possibly after this state would have been destroyed.
  static LogState& s = *new LogState;
  return s;
}

}  // namespace

namespace logging {

void add_log_sink(LogSink* sink, LoggingSeverity min_severity) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sinks.insert(s.sinks.begin(), SinkEntry{sink, min_severity});
  s.recompute();
}

void remove_log_sink(LogSink* sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.sinks, [sink](const SinkEntry& e) { return e.sink == sink; });
  s.recompute();
}

void set_log_to_stderr(bool on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.to_stderr = on;
  s.recompute();
}

void set_debug_output_threshold(LoggingSeverity) {
  // There is no debugger output on this platform; the threshold only records
  // that the caller asked for it.
}

LoggingSeverity min_logged_severity() {
  return static_cast<LoggingSeverity>(state().min_severity.load(std::memory_order_relaxed));
}

void write(LoggingSeverity severity, std::string_view file, std::string_view text) {
  auto& s = state();
  std::string line = fmt::format("({}) {}\n", file, text);
  std::lock_guard lock(s.mutex);
  if (s.to_stderr && severity >= LoggingSeverity::Warning) std::fputs(line.c_str(), stderr);
  for (const auto& entry : s.sinks)
    if (severity >= entry.min_severity) entry.sink->on_log_message(line, severity);
}

}  // namespace logging

std::string create_random_uuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t hi = rng(), lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFull);
}

}  // namespace kest::engine
