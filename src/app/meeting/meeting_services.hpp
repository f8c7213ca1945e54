#pragma once
// What a meeting window takes from outside itself, behind one record that
// tests replace: the clock and timers, the join of the media session, the
// start of a camera and the clipboard. UI thread only.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/meeting/meeting_clock.hpp"
#include "call/call.hpp"

namespace kest::meeting {

// Starts a camera (the one of `device`, else the first) whose pictures go to
// `preview`. Blocks until the device is open or has failed: the view runs it
// on the I/O runtime.
using CameraStarter = std::function<std::expected<std::unique_ptr<call::Camera>, std::string>(
    std::optional<std::string> device, std::shared_ptr<call::VideoFeed> preview, bool mirror, bool hd)>;

struct MeetingServices {
  std::shared_ptr<MeetingClock> clock;
  call::Joiner join_call;
  CameraStarter start_camera;
  std::function<void(const std::string& text)> copy_text;

  // The system clock, the call engine's join and cameras, the clipboard.
  static MeetingServices system();
  // The services meeting windows made from now on use.
  static const MeetingServices& global();
  static void install(MeetingServices services);
};

}  // namespace kest::meeting
