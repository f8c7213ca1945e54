#pragma once
// The engine's own log lines, under the target "libwebrtc" with the engine's
// severities mapped to the facade's levels. Local to the audio and capture
// code until the engine's common log sink takes it over.

#include <string_view>
#include <utility>

#include "core/log/log.hpp"

namespace kest::engine {

enum class LogSeverity { Verbose = 0, Info = 1, Warning = 2, Error = 3 };

template <typename... Args>
void engine_log(LogSeverity severity, fmt::format_string<Args...> format, Args&&... args) {
  static constexpr log::Level levels[] = {log::Level::Trace, log::Level::Debug, log::Level::Warn,
                                          log::Level::Error};
  log::write(levels[static_cast<int>(severity)], "libwebrtc", format, std::forward<Args>(args)...);
}

}  // namespace kest::engine
