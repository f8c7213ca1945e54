#pragma once
// Engine-side lines of the bridge's own engine classes (trailer transformer,
// pass-through encoder, selector) reach the program's log the way every
// engine line does.

#include <string>

#include "rtc/engine_log.hpp"

namespace kest::rtc::bridge {

inline void engine_log(EngineSeverity severity, std::string text) {
  forward_engine_log(std::move(text), static_cast<int>(severity));
}

}  // namespace kest::rtc::bridge
