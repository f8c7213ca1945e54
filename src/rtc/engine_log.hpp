#pragma once
// Routing of the media engine's own log lines into the program's log, under
// the target "libwebrtc".

#include <string>

namespace kest::rtc {

// Receives one engine line with its severity number: 0-3 are written at
// trace, debug, warn and error; 4 and above are dropped. One trailing "\r\n"
// or "\n" is cut.
void forward_engine_log(std::string text, int severity);

// Routes the engine's log into the program's log, once per process (the
// first peer connection factory does it); later calls change nothing.
void ensure_engine_log_forwarding();

}  // namespace kest::rtc
