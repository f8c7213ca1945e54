// The screen capturer on the test run's X server (Xvfb).
#include <gtest/gtest.h>

#include "rtc/desktop_capturer.hpp"

namespace kest::rtc {
namespace {

TEST(DesktopCapturer, CapturesTheFirstScreen) {
  auto capturer = DesktopCapturer::create({});
  // Everything below uses the capturer, so the test has to stop here if there is no usable
  // display.
  ASSERT_TRUE(capturer) << "no screen capturer on this display";
  const auto sources = capturer->sources();
  ASSERT_FALSE(sources.empty());
  capturer->select_source(sources.front().id);
  std::vector<CaptureResult> results;
  std::int32_t width = 0, height = 0;
  std::size_t bytes = 0;
  // Counts the result even when no frame comes with it. The callback runs inside capture_frame(),
  // so its results can be checked right after that call.
  capturer->start_capture([&](CaptureResult result, std::optional<DesktopFrame> frame) {
    results.push_back(result);
    if (frame) {
      width = frame->width();
      height = frame->height();
      bytes = frame->data().size();
    }
  });
  capturer->capture_frame();
  ASSERT_EQ(results, std::vector{CaptureResult::Success});
  EXPECT_GT(width, 1);
  EXPECT_GT(height, 1);
  // At least four bytes for each pixel; rows may be longer than the visible width.
  EXPECT_GE(bytes, std::size_t(width) * 4 * std::size_t(height));
}

TEST(DesktopCapturer, OffersNoWindowCapturer) {
  EXPECT_FALSE(DesktopCapturer::create({.kind = DesktopSourceKind::Window}));
}

}  // namespace
}  // namespace kest::rtc
