#pragma once
// The engine's log sink that hands every engine line, with its severity, to
// the typed side's log function.

#include <functional>
#include <memory>
#include <string>

#include "engine/logging.hpp"

namespace kest::rtc::bridge {

using LogFunction = std::function<void(std::string text, int severity)>;

class LogSink final : public engine::LogSink {
 public:
  static constexpr const char* type_name = "LogSink";

  explicit LogSink(LogFunction function) : function_(std::move(function)) {}
  ~LogSink() override { engine::logging::remove_log_sink(this); }

  void on_log_message(std::string_view message, engine::LoggingSeverity severity) override;
  void on_log_message(std::string_view) override {}

 private:
  LogFunction function_;
};

// The least engine severity whose lines the program's log keeps at its
// present level (KEST_LOG_LEVEL): engine verbose, info, warning and error
// lines are kept at trace, debug, warn and error.
engine::LoggingSeverity engine_severity_for_log_level();

// Switches the engine's standard-error and debugger output off and registers
// a new sink for the lines the program's log keeps, so that the engine
// formats no line only to have it dropped.
std::unique_ptr<LogSink> new_log_sink(LogFunction function);

}  // namespace kest::rtc::bridge
