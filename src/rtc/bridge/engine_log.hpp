#pragma once
// The bridge's own engine-side classes (trailer transformer, pass-through
// encoder) write to the engine's log, which reaches the program's log once
// forwarding is set up.

#include <string_view>

#include "engine/logging.hpp"

namespace kest::rtc::bridge {

inline void engine_log(engine::LoggingSeverity severity, std::string_view text) {
  engine::logging::log(severity, "rtc_bridge", "{}", text);
}

}  // namespace kest::rtc::bridge
