#pragma once
// The callback guard: work of the typed side that the engine side calls into
// (callback entries, completion functions, release entries, the log function)
// never lets a failure travel back; it stops the process naming the entry.

#include <exception>
#include <string_view>
#include <utility>

namespace kest::rtc {

[[noreturn]] void callback_failed(std::string_view label, std::string_view what);

// Runs `work`; an escaping exception stops the process with a message that
// names `label` (e.g. "rtc_sys::video_track::ffi::VideoSinkWrapper::on_frame").
template <typename Work>
decltype(auto) guarded(std::string_view label, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& e) {
    callback_failed(label, e.what());
  } catch (...) {
    callback_failed(label, "unknown exception");
  }
}

}  // namespace kest::rtc
