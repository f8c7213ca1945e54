// Screen capture against a private Xvfb display with windows of known
// colours, and against scripted capturers for the ways a capture ends.
// GoogleTest comes before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "call/media/screen_capture.hpp"

#include <X11/Xlib.h>

#include "call/private_display.hpp"
#include "call/process_watch.hpp"
#include "call/recording_media_host.hpp"
#include "engine/capture/coloured_window.hpp"

namespace kest::call {
namespace {

using testing::eventually;

// Finds a running capture by the name of its thread, read from /proc. Linux keeps at most 15
// characters of a thread name, so a longer name would be cut and this comparison would stop
// matching.
bool capture_threads_running() {
  const auto names = testing::thread_names();
  return std::count(names.begin(), names.end(), "kest-screen") > 0;
}

TEST(ScreenCaptureTest, RatesBecomeIntervals) {
  // Intervals are whole milliseconds, rounded down: 1000 / 7 = 142.86 gives 142. A rate of 0
  // counts as 1, and rates above 60 give no less than the 16 ms of 60.
  const std::vector<std::pair<std::uint32_t, int>> cases{{60, 16}, {15, 66},   {1, 1000}, {0, 1000},
                                                         {61, 16}, {1000, 16}, {2, 500},  {7, 142}};
  for (const auto& [rate, milliseconds] : cases)
    EXPECT_EQ(screen::interval_for_rate(rate), std::chrono::milliseconds(milliseconds)) << rate;
}

TEST(ScreenCaptureTest, SharesTheScreenInItsColours) {
  // Must come before XOpenDisplay, which reads DISPLAY. Being declared first, it is also destroyed
  // last, after the windows and the connection are gone; Xlib ends the process by default when a
  // server in use disappears.
  testing::PrivateDisplay xvfb;
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
  std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  Display* display = connection.get();
  ASSERT_NE(display, nullptr) << "no X display at DISPLAY";
  // Left half one colour, right half another: a swap of red and blue, or of
  // the halves, shows.
  engine::testing::ColouredWindow left(display, 0, 0, 960, 1080, 0x2060C0);
  engine::testing::ColouredWindow right(display, 960, 0, 960, 1080, 0xE0A020);

  testing::RecordingMediaHost host;
  auto capture = screen::start_capture(host, 60);
  // The source has been requested by the time start_capture returns, so no wait is needed here.
  ASSERT_EQ(host.video_requests.size(), 1u);
  EXPECT_EQ(host.video_requests[0].width, 1920u);
  EXPECT_EQ(host.video_requests[0].height, 1080u);
  EXPECT_TRUE(host.video_requests[0].screencast);
  EXPECT_EQ(capture->video_source(), host.video);
  ASSERT_TRUE(host.video->wait_for_frames(3));
  EXPECT_TRUE(capture_threads_running());

  const auto frames = host.video->frames();
  const auto& frame = frames.back();
  ASSERT_EQ(frame.width, 1920u);
  ASSERT_EQ(frame.height, 1080u);
  EXPECT_LT(frames.front().timestamp_us, testing::since_start_bound);
  // The points lie in the middle of each half, far from the border at 960. The expected values are
  // the window colours split into bytes: 0x2060C0 is red 0x20, green 0x60, blue 0xC0.
  const struct {
    std::uint32_t x;
    int red, green, blue;
  } spots[] = {{480, 0x20, 0x60, 0xC0}, {1440, 0xE0, 0xA0, 0x20}};
  for (const auto& spot : spots) {
    const auto pixel = frame.picture->at(spot.x, 900);
    // The tolerance covers the rounding of a trip from RGB to I420 and back.
    EXPECT_NEAR(pixel.red, spot.red, 4) << spot.x;
    EXPECT_NEAR(pixel.green, spot.green, 4) << spot.x;
    EXPECT_NEAR(pixel.blue, spot.blue, 4) << spot.x;
  }
  EXPECT_FALSE(capture->ended()->load());

  capture.reset();
  // Polled, so the test does not depend on the thread having left /proc at the moment reset()
  // returns.
  EXPECT_TRUE(eventually([] { return !capture_threads_running(); }));
}

// A capturer that answers every request with one scripted result.
class ScriptedCapturer final : public engine::DesktopCapturer {
 public:
  ScriptedCapturer(Result result, int width, int height) : result_(result), width_(width), height_(height) {}
  void start(Callback* callback) override { callback_ = callback; }
  // Answers within the call, on the caller's thread, so start() must have set the callback first.
  // Any result other than Captured comes with a null frame.
  void capture_frame() override {
    if (result_ != Result::Captured) return callback_->on_capture_result(result_, nullptr);
    // Rows with a gap after them, as a display's may have.
    const int stride = width_ * 4 + 16;
    // A 641 pixel row takes 641 * 4 + 16 = 2580 bytes. All bytes are the same, so these frames
    // serve to check sizes, not colours. The vector is passed along with the pointer to its data
    // so that the bytes can outlive this call.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(stride) * height_, 0x80);
    callback_->on_capture_result(
        result_, std::make_unique<engine::DesktopFrame>(width_, height_, stride, pixels->data(), pixels, false));
  }
  bool get_source_list(SourceList* sources) override {
    *sources = {{7, "screen", 7}};
    return true;
  }
  bool select_source(std::int64_t id) override { return id == 7; }

 private:
  Result result_;
  int width_, height_;
  Callback* callback_ = nullptr;
};

TEST(ScreenCaptureTest, TheCaptureEndsByItselfWithoutACapturerOrOnAPermanentError) {
  using Result = engine::DesktopCapturer::Result;
  struct Case {
    const char* name;
    screen::CapturerFactory factory;
    bool ends;
    std::uint32_t width, height;  // frames pushed, when any
  };
  // Sides are cut down to even numbers, so 641x361 arrives as 640x360. A width of 1 would be cut
  // to 0, so that picture gives no frame, yet the capture goes on, as it does after a temporary
  // error.
  const std::vector<Case> cases{
      {"no capturer", [] { return nullptr; }, true, 0, 0},
      {"permanent error", [] { return std::make_unique<ScriptedCapturer>(Result::PermanentError, 0, 0); }, true, 0, 0},
      {"temporary error", [] { return std::make_unique<ScriptedCapturer>(Result::TemporaryError, 0, 0); }, false, 0, 0},
      {"odd picture", [] { return std::make_unique<ScriptedCapturer>(Result::Captured, 641, 361); }, false, 640, 360},
      {"too small", [] { return std::make_unique<ScriptedCapturer>(Result::Captured, 1, 500); }, false, 0, 0},
  };
  for (const auto& c : cases) {
    testing::RecordingMediaHost host;
    // At 60 frames a second the interval is 16 ms, so the 200 ms of the quiet cases span about a
    // dozen requests.
    auto capture = screen::start_capture(host, 60, c.factory);
    if (c.ends) {
      EXPECT_TRUE(eventually([&] { return capture->ended()->load(); })) << c.name;
    } else if (c.width > 0) {
      // A second frame shows that the capture carries on after the first.
      ASSERT_TRUE(host.video->wait_for_frames(2)) << c.name;
      EXPECT_EQ(host.video->frames().front().width, c.width) << c.name;
      EXPECT_EQ(host.video->frames().front().height, c.height) << c.name;
    } else {
      // Several requests go by without a frame and without an end.
      EXPECT_FALSE(eventually([&] { return capture->ended()->load() || host.video->count() > 0; },
                              std::chrono::milliseconds(200)))
          << c.name;
    }
    if (c.ends) EXPECT_EQ(host.video->count(), 0u) << c.name;
    capture.reset();
    // The thread has to be gone before the next case starts, or that case's own check could see
    // this one's leftover.
    EXPECT_TRUE(eventually([] { return !capture_threads_running(); })) << c.name;
  }
}

}  // namespace
}  // namespace kest::call
