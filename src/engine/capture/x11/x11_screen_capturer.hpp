#pragma once
// The X11 screen capturer: pictures come through the MIT shared-memory
// extension straight into memory shared with the server (a plain image
// request when the server offers none), the pointer is drawn in from
// XFixes, and the screens are XRandR's monitors.

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <vector>

#include "engine/capture/desktop_capturer.hpp"

namespace kest::engine {

class X11ScreenCapturer final : public DesktopCapturer {
 public:
  // None when the display cannot be opened.
  static std::unique_ptr<X11ScreenCapturer> open(const DesktopCaptureOptions& options);
  ~X11ScreenCapturer() override;

  void start(Callback* callback) override;
  void capture_frame() override;
  bool get_source_list(SourceList* sources) override;
  bool select_source(int64_t id) override;

 private:
  struct Area {
    int64_t id;
    std::string title;
    int x, y, width, height;
  };
  struct SharedImage;

  X11ScreenCapturer(Display* display, const DesktopCaptureOptions& options);

  void read_screens();
  void handle_events();
  // The selected screen's area; none when it has gone.
  const Area* selected_area() const;
  // A picture, or the error to report. grab_shared gives null (no error)
  // when the server cannot share memory after all.
  using Grab = std::expected<std::unique_ptr<DesktopFrame>, Result>;
  Grab grab_shared(const Area& area);
  Grab grab_plain(const Area& area);
  void draw_cursor(DesktopFrame& frame, const Area& area);
  void report(Result result, std::unique_ptr<DesktopFrame> frame);

  Display* display_;
  Window root_;
  DesktopCaptureOptions options_;
  Callback* callback_ = nullptr;

  bool has_randr_ = false;
  int randr_event_base_ = 0;
  bool has_xfixes_ = false;
  bool has_shm_ = false;

  Area desktop_{};
  std::vector<Area> screens_;
  int64_t selected_ = kFullDesktopId;
  std::unique_ptr<SharedImage> image_;
};

}  // namespace kest::engine
