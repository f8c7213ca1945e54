/*
 * Passes engine log lines to the program's log through a sink that is created once and kept in a
 * static. Each line is mapped to a level, trimmed and written under the callback guard.
 */
#include "rtc/engine_log.hpp"

#include <memory>
#include <mutex>

#include "core/log/log.hpp"
#include "rtc/bridge/log_sink.hpp"
#include "rtc/guard.hpp"

namespace kest::rtc {

namespace {

void forward(std::string& text, int severity) {
  kest::log::Level level;
  switch (severity) {
    case 0:
      level = kest::log::Level::Trace;
      break;
    case 1:
      level = kest::log::Level::Debug;
      break;
    case 2:
      level = kest::log::Level::Warn;
      break;
    case 3:
      level = kest::log::Level::Error;
      break;
    default:
      return;
  }
  // The two-character ending is tested first; otherwise "\r\n" would leave a stray "\r".
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  if (!kest::log::enabled(level)) return;
  // The line is passed as an argument, so braces in it are not read as format fields.
  kest::log::write(level, "libwebrtc", "{}", text);
}

}  // namespace

void forward_engine_log(std::string text, int severity) {
  guarded("rtc_sys::webrtc::ffi::new_log_sink::fnc", [&] { forward(text, severity); });
}

void ensure_engine_log_forwarding() {
  static std::mutex mutex;
  static std::unique_ptr<bridge::LogSink> sink;
  // The lock keeps two simultaneous first calls from creating two sinks.
  std::lock_guard lock(mutex);
  if (!sink) sink = bridge::new_log_sink(forward_engine_log);
}

}  // namespace kest::rtc
