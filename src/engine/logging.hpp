#pragma once
// The engine's log: lines go to the registered sinks, and to stderr (warnings
// and errors) until that is switched off.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kest::engine {

enum class LoggingSeverity : int { Verbose = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void on_log_message(std::string_view message, LoggingSeverity severity) = 0;
  // The form without a severity; sinks may ignore it.
  virtual void on_log_message(std::string_view) {}
};

namespace logging {

// Registers `sink` for lines of `min_severity` and above. The sink must stay
// alive until remove_log_sink.
void add_log_sink(LogSink* sink, LoggingSeverity min_severity);
void remove_log_sink(LogSink* sink);
void set_log_to_stderr(bool on);
void set_debug_output_threshold(LoggingSeverity severity);
LoggingSeverity min_logged_severity();

// Writes one line ("file: text\n" goes to stderr; sinks get "(file) text\n").
void write(LoggingSeverity severity, std::string_view file, std::string_view text);

template <typename... Args>
void log(LoggingSeverity severity, std::string_view file, fmt::format_string<Args...> format, Args&&... args) {
  if (severity < min_logged_severity()) return;
  write(severity, file, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace logging

// A random version-4 UUID in lower-case hexadecimal (8-4-4-4-12).
std::string create_random_uuid();

}  // namespace kest::engine
