#pragma once
// Screen capture for the screen share: lists what can be captured, selects
// a source and captures one picture at a time. A capturer belongs to the
// thread that drives it (the screen share's "kest-screen"); the callback
// runs on that thread, inside capture_frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/bridge/desktop_capturer.hpp"

namespace kest::rtc {

enum class DesktopSourceKind : std::uint8_t { Screen = 0, Window = 1, Generic = 2 };

struct DesktopCapturerOptions {
  DesktopSourceKind kind = DesktopSourceKind::Screen;
  bool include_cursor = true;
};

struct CaptureSource {
  std::int64_t id = 0;
  std::string title;
  std::int64_t display_id = 0;
};

// One captured picture, owned by the callback while it runs: 4 bytes a
// pixel in the order blue, green, red, alpha, `stride` bytes a row.
class DesktopFrame {
 public:
  explicit DesktopFrame(std::unique_ptr<engine::DesktopFrame> frame) : frame_(std::move(frame)) {}

  std::int32_t width() const { return frame_->width(); }
  std::int32_t height() const { return frame_->height(); }
  std::int32_t stride() const { return frame_->stride(); }
  // stride x height bytes.
  std::span<const std::uint8_t> data() const;

 private:
  std::unique_ptr<engine::DesktopFrame> frame_;
};

enum class CaptureResult { Success, TemporaryError, PermanentError };

class DesktopCapturer {
 public:
  // The frame is present exactly for Success.
  using Callback = std::function<void(CaptureResult, std::optional<DesktopFrame>)>;

  // None when the system offers no capturer of the kind (X11 has screens
  // only; a Wayland session has none).
  static std::optional<DesktopCapturer> create(const DesktopCapturerOptions& options);

  // Empty when the system cannot list its sources.
  std::vector<CaptureSource> sources();
  void select_source(std::int64_t id);
  // Replaces an earlier callback and starts capturing.
  void start_capture(Callback callback);
  // The result reaches the callback before this returns.
  void capture_frame();

 private:
  explicit DesktopCapturer(std::unique_ptr<bridge::DesktopCapturer> handle) : handle_(std::move(handle)) {}

  std::unique_ptr<bridge::DesktopCapturer> handle_;
};

}  // namespace kest::rtc
