#pragma once
// Test helper: a borderless window of one colour on the test display, shown
// at a fixed place above everything else until destroyed.

#include <X11/Xlib.h>

#include <cstdint>

namespace kest::engine::testing {

class ColouredWindow {
 public:
  // `rgb` is 0xRRGGBB; the display must have a 24-bit true-colour visual.
  ColouredWindow(Display* display, int x, int y, int width, int height, uint32_t rgb) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    XWindowEvent(display_, window_, ExposureMask, &event);  // painted once exposed
    XSync(display_, False);
  }
  ~ColouredWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  ColouredWindow(const ColouredWindow&) = delete;
  ColouredWindow& operator=(const ColouredWindow&) = delete;

 private:
  Display* display_;
  Window window_;
};

}  // namespace kest::engine::testing
