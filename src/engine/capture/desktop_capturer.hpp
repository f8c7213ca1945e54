#pragma once
// The desktop capturer: lists what can be captured, captures the selected
// screen one picture at a time and hands each result to its callback on the
// capturing thread. A capturer belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/capture/desktop_frame.hpp"

namespace kest::engine {

struct DesktopCaptureOptions {
  // Draw the mouse pointer into the pictures.
  bool prefer_cursor_embedded = false;
};

class DesktopCapturer {
 public:
  // (Not "Success": X11 headers take that word as a macro.)
  enum class Result { Captured, TemporaryError, PermanentError };

  struct Source {
    int64_t id = 0;
    std::string title;
    int64_t display_id = 0;
  };
  using SourceList = std::vector<Source>;

  // The whole desktop, every screen together: selected until another source is.
  static constexpr int64_t kFullDesktopId = -1;

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void on_capture_start() {}
    // The frame is null unless the result is Captured.
    virtual void on_capture_result(Result result, std::unique_ptr<DesktopFrame> frame) = 0;
  };

  virtual ~DesktopCapturer() = default;
  // The callback must outlive the capturer (or the next start).
  virtual void start(Callback* callback) = 0;
  // Captures one picture; the result reaches the callback before this returns.
  virtual void capture_frame() = 0;
  // False when the list cannot be read.
  virtual bool get_source_list(SourceList* sources) = 0;
  // False for an id that is not in the list; the selection then stays.
  virtual bool select_source(int64_t id) = 0;
};

// The capturer of this system's screens: X11 (shared-memory pictures, the
// pointer through XFixes, screens through XRandR). None in a Wayland session
// (WAYLAND_DISPLAY set and not empty) or when no X display can be opened.
std::unique_ptr<DesktopCapturer> create_screen_capturer(const DesktopCaptureOptions& options);

}  // namespace kest::engine
