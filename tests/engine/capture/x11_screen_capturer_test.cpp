// Against the Xvfb display of the test run (scripts/lib/services.sh).
// GoogleTest comes before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "engine/capture/desktop_capturer.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/capture/coloured_window.hpp"

namespace kest::engine {
namespace {

// Keeps only the latest frame, along with running totals of the calls. The result starts as an
// error so that a callback that never came cannot pass for a capture.
class Collector final : public DesktopCapturer::Callback {
 public:
  void on_capture_start() override { ++starts; }
  void on_capture_result(DesktopCapturer::Result result_in, std::unique_ptr<DesktopFrame> frame_in) override {
    ++results;
    result = result_in;
    frame = std::move(frame_in);
  }
  int starts = 0;
  int results = 0;
  DesktopCapturer::Result result = DesktopCapturer::Result::PermanentError;
  std::unique_ptr<DesktopFrame> frame;
};

struct Bgr {
  uint8_t blue, green, red;
  bool operator==(const Bgr&) const = default;
};

Bgr pixel(const DesktopFrame& frame, int x, int y) {
  // Rows are stride() bytes apart, which may be more than the visible width takes. The row is
  // widened before the multiplication so that the offset is computed in ptrdiff_t.
  const uint8_t* p = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride() + x * DesktopFrame::kBytesPerPixel;
  return {p[0], p[1], p[2]};
}

class X11ScreenCapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display at DISPLAY";
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, so the display may be null here.
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Returns a capturer that is already started, or null after a recorded failure. ASSERT macros
  // need a void function, so each test asserts the pointer itself.
  std::unique_ptr<DesktopCapturer> capturer(bool cursor) {
    auto made = create_screen_capturer({.prefer_cursor_embedded = cursor});
    EXPECT_NE(made, nullptr);
    if (made != nullptr) made->start(&collector_);
    return made;
  }

  std::unique_ptr<DesktopFrame> capture(DesktopCapturer& capturer) {
    const int before = collector_.results;
    capturer.capture_frame();
    EXPECT_EQ(collector_.results, before + 1);  // answered before capture_frame returned
    EXPECT_EQ(collector_.result, DesktopCapturer::Result::Captured);
    // The frame is moved out so that the collector keeps no hold on it; the test of buffer reuse
    // depends on the caller being the sole owner.
    return std::move(collector_.frame);
  }

  Display* display_ = nullptr;
  // Belongs to the fixture and so outlives the capturers that the test bodies hold as locals.
  Collector collector_;
};

TEST_F(X11ScreenCapturerTest, ListsTheScreensAndSelectsOnlyListedOnes) {
  auto screen = capturer(false);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(collector_.starts, 1);
  DesktopCapturer::SourceList sources;
  ASSERT_TRUE(screen->get_source_list(&sources));
  ASSERT_FALSE(sources.empty());
  EXPECT_FALSE(sources.front().title.empty());
  EXPECT_TRUE(screen->select_source(sources.front().id));
  // A refused id must leave the capturer usable, as the capture below shows.
  EXPECT_FALSE(screen->select_source(0x7fff0000));

  auto frame = capture(*screen);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width(), 1920);
  EXPECT_EQ(frame->height(), 1080);
  EXPECT_GE(frame->stride(), 1920 * DesktopFrame::kBytesPerPixel);
}

TEST_F(X11ScreenCapturerTest, ReadsWindowColoursInBlueGreenRedOrder) {
  struct Case {
    uint32_t rgb;
    Bgr expected;
  };
  // 0x336699 has red 33, green 66 and blue 99, so its bytes in memory read 99, 66, 33.
  const Case cases[] = {
      {0xff0000, {0, 0, 255}}, {0x00ff00, {0, 255, 0}}, {0x0000ff, {255, 0, 0}}, {0x336699, {0x99, 0x66, 0x33}}};
  auto screen = capturer(false);
  ASSERT_NE(screen, nullptr);
  int x = 40;
  for (const auto& c : cases) {
    testing::ColouredWindow window(display_, x, 300, 100, 80, c.rgb);
    auto frame = capture(*screen);
    ASSERT_NE(frame, nullptr);
    // The centre of the 100 by 80 window, followed by a point one pixel inside its corner, which
    // would expose a small shift of the image.
    EXPECT_EQ(pixel(*frame, x + 50, 340), c.expected) << std::hex << c.rgb;
    EXPECT_EQ(pixel(*frame, x + 1, 301), c.expected) << std::hex << c.rgb;
    x += 120;
  }
}

TEST_F(X11ScreenCapturerTest, DrawsThePointerOnlyWhenAsked) {
  testing::ColouredWindow window(display_, 600, 600, 200, 200, 0xff0000);
  // Puts the pointer at the centre of the window and of the 80 by 80 square counted below. XSync
  // waits until the server has carried out the move.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 700, 700);
  XSync(display_, False);
  auto count_red = [](const DesktopFrame& frame) {
    int red = 0;
    for (int y = 660; y < 740; ++y)
      for (int x = 660; x < 740; ++x) red += pixel(frame, x, y) == Bgr{0, 0, 255};
    return red;
  };
  auto plain = capturer(false);
  ASSERT_NE(plain, nullptr);
  auto without = capture(*plain);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(count_red(*without), 80 * 80);

  auto with_pointer = capturer(true);
  ASSERT_NE(with_pointer, nullptr);
  auto with = capture(*with_pointer);
  ASSERT_NE(with, nullptr);
  EXPECT_LT(count_red(*with), 80 * 80);
  EXPECT_GT(count_red(*with), 80 * 80 / 2);  // only the pointer's few pixels differ
}

TEST_F(X11ScreenCapturerTest, AHeldFrameKeepsItsPixelsAndAReleasedOneIsReused) {
  auto screen = capturer(false);
  ASSERT_NE(screen, nullptr);
  // An optional lets the window be destroyed and replaced by another at the same place.
  std::optional<testing::ColouredWindow> window;
  window.emplace(display_, 1000, 100, 100, 100, 0x00ff00);
  auto held = capture(*screen);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->shared_memory());
  window.reset();
  window.emplace(display_, 1000, 100, 100, 100, 0x0000ff);
  auto next = capture(*screen);
  ASSERT_NE(next, nullptr);
  // The first frame is still held, so the second capture must write to different memory or it
  // would turn the held green pixels blue.
  EXPECT_NE(next->data(), held->data());
  EXPECT_EQ(pixel(*held, 1050, 150), (Bgr{0, 255, 0}));
  EXPECT_EQ(pixel(*next, 1050, 150), (Bgr{255, 0, 0}));

  // Kept only to compare addresses once the frame is gone. Of the two buffers, the one expected
  // back is the one released last.
  const uint8_t* reused = next->data();
  held.reset();
  next.reset();
  auto again = capture(*screen);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->data(), reused);
}

TEST_F(X11ScreenCapturerTest, CapturesNothingBeforeStart) {
  // Made directly, because capturer() would start it.
  auto screen = create_screen_capturer({});
  ASSERT_NE(screen, nullptr);
  screen->capture_frame();
  EXPECT_EQ(collector_.results, 0);
}

TEST(ScreenCapturer, NoneInAWaylandSessionOrWithoutADisplay) {
  struct Case {
    const char* wayland;
    const char* display;
  };
  // Copied into a string because setenv() below may invalidate the pointer that getenv() returned.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  // The first case pairs a Wayland session with the working X display, the second has no Wayland
  // session but a display that cannot be opened. Each must be enough on its own to refuse a
  // capturer.
  for (auto [wayland, x_display] : {Case{"wayland-0", display.c_str()}, Case{"", ":2147"}}) {
    ::setenv("WAYLAND_DISPLAY", wayland, 1);
    ::setenv("DISPLAY", x_display, 1);
    EXPECT_EQ(create_screen_capturer({}), nullptr) << wayland << " " << x_display;
  }
  // An empty WAYLAND_DISPLAY is no Wayland session.
  ::setenv("DISPLAY", display.c_str(), 1);
  // WAYLAND_DISPLAY is still the empty string from the last case, so only the display has changed.
  EXPECT_NE(create_screen_capturer({}), nullptr);
}

}  // namespace
}  // namespace kest::engine
