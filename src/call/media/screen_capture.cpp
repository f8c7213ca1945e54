/*
 * Captures the screen on a thread of its own and feeds it to the share's video source.
 * start_capture makes the source and two shared flags, then launches run_capture, which asks the
 * capturer for a picture at each interval; FramePusher receives the results, converts them to I420
 * and hands them on. `stop` asks the loop to finish, while `ended` tells that capturing ended from
 * its own side.
 */
#include "call/media/screen_capture.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "call/media/media_clock.hpp"
#include "call/media/media_thread.hpp"
#include "rtc/yuv_helper.hpp"

namespace kest::call::screen {
namespace {

// A variable that is set but empty counts as no Wayland session.
bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

// Turns each captured picture into a frame of the share's video source.
class FramePusher final : public engine::DesktopCapturer::Callback {
 public:
  FramePusher(std::shared_ptr<VideoSink> video_source, std::shared_ptr<std::atomic<bool>> ended)
      : video_source_(std::move(video_source)), ended_(std::move(ended)), start_(std::chrono::steady_clock::now()) {}

  void on_capture_result(engine::DesktopCapturer::Result result,
                         std::unique_ptr<engine::DesktopFrame> picture) override {
    using Result = engine::DesktopCapturer::Result;
    // Only this picture is lost: the loop asks again after the interval.
    if (result == Result::TemporaryError) return;
    if (result != Result::Captured || picture == nullptr) {
      // Any other failure is final: the flag also ends run_capture's loop.
      ended_->store(true);
      return;
    }
    // A negative size becomes 0 instead of wrapping to a huge unsigned number, and is then dropped
    // as too small.
    const auto width = static_cast<std::uint32_t>(std::max(picture->width(), 0));
    const auto height = static_cast<std::uint32_t>(std::max(picture->height(), 0));
    if (width < 2 || height < 2) return;
    // I420 halves the colour planes, so an odd last column or row is cut: 1367x769 becomes
    // 1366x768, with colour rows of 683 bytes.
    const std::uint32_t even_width = width & ~1u;
    const std::uint32_t even_height = height & ~1u;
    auto buffer = std::make_unique<rtc::I420Buffer>(
        rtc::I420Buffer::with_strides(even_width, even_height, even_width, width / 2, width / 2));
    auto [y, u, v] = buffer->data_mut();
    const auto stride = static_cast<std::uint32_t>(picture->stride());
    const std::span<const std::uint8_t> pixels(picture->data(), std::size_t{stride} * height);
    // The screen's bytes are blue, green, red, alpha: libyuv's ARGB.
    rtc::yuv_helper::argb_to_i420(pixels, stride, y, even_width, u, width / 2, v, width / 2,
                                  static_cast<std::int32_t>(even_width), static_cast<std::int32_t>(even_height));
    video_source_->capture_frame({.timestamp_us = micros_since(start_), .buffer = std::move(buffer)});
  }

 private:
  std::shared_ptr<VideoSink> video_source_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<engine::DesktopCapturer> system_capturer() {
  return engine::create_screen_capturer({.prefer_cursor_embedded = true});
}

std::chrono::milliseconds interval_for_rate(std::uint32_t rate) {
  // Raising 0 to 1 keeps the division from failing. Whole milliseconds round down: 60 gives 16, 30
  // gives 33.
  rate = std::clamp<std::uint32_t>(rate, 1, 60);
  return rate == 1 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(1000 / rate);
}

void run_capture(std::shared_ptr<VideoSink> video_source, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> ended, std::chrono::milliseconds interval,
                 const CapturerFactory& make_capturer) {
  // The factory runs here, on the capture thread, so the capturer is made, used and destroyed on
  // one thread.
  std::unique_ptr<engine::DesktopCapturer> capturer = make_capturer();
  if (capturer == nullptr) {
    ended->store(true);
    return;
  }
  std::optional<std::int64_t> first_screen;
  // Under Wayland no screen is listed or selected, and the capturer starts with its own choice.
  if (!wayland_session()) {
    engine::DesktopCapturer::SourceList sources;
    if (capturer->get_source_list(&sources) && !sources.empty()) first_screen = sources.front().id;
  }
  FramePusher pusher(std::move(video_source), ended);
  if (first_screen) capturer->select_source(*first_screen);
  capturer->start(&pusher);
  // The flags are read once a turn, so a stop can take a whole interval to be noticed, up to a
  // second at rate 1. The sleep comes on top of the capture's own time.
  while (!stop->load() && !ended->load()) {
    capturer->capture_frame();
    std::this_thread::sleep_for(interval);
  }
  capturer.reset();  // before the callback it reports to
}

// Returns without waiting for a first picture. The thread holds its own shares of the source and
// flags, so they outlive the returned object if need be.
std::unique_ptr<ScreenCapture> start_capture(MediaHost& host, std::uint32_t rate, CapturerFactory make_capturer) {
  auto source = host.video_source(source_width, source_height, true);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // A thread that cannot start leaves the share without pictures until it is
  // stopped; nothing else is to be done about it.
  (void)start_media_thread("kest-screen", [source, stop, ended, interval = interval_for_rate(rate),
                                           make_capturer = std::move(make_capturer)] {
    run_capture(source, stop, ended, interval, make_capturer);
  });
  return std::make_unique<ScreenCapture>(std::move(source), std::move(stop), std::move(ended));
}

}  // namespace kest::call::screen
