#pragma once
// Screen capture for a screen share: a "kest-screen" thread asks the
// desktop capturer for the first screen's picture once per interval,
// converts it to I420 and pushes it into the share's video source, until the
// share is released or the capture cannot go on (the ended flag, which the
// share's watcher polls).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "call/media/media_host.hpp"
#include "engine/capture/desktop_capturer.hpp"

namespace kest::call {

// A running screen capture; releasing it sets the stop flag, and the thread
// ends after at most one more picture and one interval.
class ScreenCapture {
 public:
  ScreenCapture(std::shared_ptr<VideoSink> video_source, std::shared_ptr<std::atomic<bool>> stop,
                std::shared_ptr<std::atomic<bool>> ended)
      : video_source_(std::move(video_source)), stop_(std::move(stop)), ended_(std::move(ended)) {}
  ~ScreenCapture() { stop_->store(true); }
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  const std::shared_ptr<VideoSink>& video_source() const { return video_source_; }
  // Set by the capture when it cannot continue.
  const std::shared_ptr<std::atomic<bool>>& ended() const { return ended_; }

 private:
  std::shared_ptr<VideoSink> video_source_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

namespace screen {

inline constexpr std::uint32_t theater_rate = 60;
inline constexpr std::uint32_t normal_rate = 15;
inline constexpr std::uint32_t source_width = 1920;
inline constexpr std::uint32_t source_height = 1080;

// Makes the capturer the thread uses; none when the system has none.
using CapturerFactory = std::function<std::unique_ptr<engine::DesktopCapturer>()>;
// The system's screen capturer, the pointer drawn in.
std::unique_ptr<engine::DesktopCapturer> system_capturer();

// The pause after each picture for `rate` pictures a second (0 counts as 1,
// above 60 as 60).
std::chrono::milliseconds interval_for_rate(std::uint32_t rate);

// Starts the capture at `rate`; never fails (a thread that cannot start
// leaves a share without pictures).
std::unique_ptr<ScreenCapture> start_capture(MediaHost& host, std::uint32_t rate,
                                             CapturerFactory make_capturer = system_capturer);

// The body of the capture thread.
void run_capture(std::shared_ptr<VideoSink> video_source, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> ended, std::chrono::milliseconds interval,
                 const CapturerFactory& make_capturer);

}  // namespace screen
}  // namespace kest::call
