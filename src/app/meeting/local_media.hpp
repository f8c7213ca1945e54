#pragma once
// The call's audio devices and their built-in processing. Synchronous on the
// calling thread: the view runs them on the I/O runtime, never on the UI
// thread.

#include <expected>
#include <string>

#include "call/call.hpp"

namespace kest::meeting {

// Selects the playout device; "No audio" when the call has no audio.
std::expected<void, std::string> set_speaker_device(const call::Call& call, const std::string& device);
// Selects the recording device; "No audio" when the call has no audio.
std::expected<void, std::string> set_microphone_device(const call::Call& call, const std::string& device);

// Sets each built-in effect the device offers to the user's choice (noise
// suppression, echo cancellation, gain control, in that order); a refused
// setting is ignored.
void apply_builtin_processing(const call::Call& call, bool noise_suppression, bool echo_cancellation, bool auto_gain);

// The meeting's invite link: the server's address, "/j/", the code and, when
// the live state carries one, "?pwd=" and the passcode, nothing escaped.
std::string invite_link(const std::string& server, const std::string& code, const std::string& passcode);

}  // namespace kest::meeting
