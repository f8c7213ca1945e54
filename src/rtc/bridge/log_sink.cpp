/*
 * Routes engine log lines to a caller's function through a registered sink, at a threshold taken
 * from the program's log level.
 */
#include "rtc/bridge/log_sink.hpp"

#include "core/fatal.hpp"
#include "core/log/log.hpp"

namespace kest::rtc::bridge {

engine::LoggingSeverity engine_severity_for_log_level() {
  using kest::log::Level;
  if (kest::log::enabled(Level::Trace)) return engine::LoggingSeverity::Verbose;
  if (kest::log::enabled(Level::Debug)) return engine::LoggingSeverity::Info;
  if (kest::log::enabled(Level::Warn)) return engine::LoggingSeverity::Warning;
  if (kest::log::enabled(Level::Error)) return engine::LoggingSeverity::Error;
  return engine::LoggingSeverity::None;
}

void LogSink::on_log_message(std::string_view message, engine::LoggingSeverity severity) {
  // An exception must not unwind into the engine's logging code that called.
  try {
    function_(std::string(message), static_cast<int>(severity));
  } catch (...) {
    kest::fatal("an engine log line is handed over");
  }
}

std::unique_ptr<LogSink> new_log_sink(LogFunction function) {
  engine::logging::set_log_to_stderr(false);
  engine::logging::set_debug_output_threshold(engine::LoggingSeverity::None);
  auto sink = std::make_unique<LogSink>(std::move(function));
  // The engine holds a raw pointer until the returned sink is destroyed; the level is read only
  // here.
  engine::logging::add_log_sink(sink.get(), engine_severity_for_log_level());
  return sink;
}

}  // namespace kest::rtc::bridge
