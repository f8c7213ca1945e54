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

// Switches the engine's standard-error and debugger output off and puts a new
// sink at the head of the engine's log streams for every severity.
std::unique_ptr<LogSink> new_log_sink(LogFunction function);

}  // namespace kest::rtc::bridge
