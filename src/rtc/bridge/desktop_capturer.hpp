#pragma once
// The engine's desktop capture for the typed side: lists what can be
// captured, selects a source, captures one picture at a time and hands each
// result to the typed side's callback on the capturing thread. A capturer
// belongs to one thread at a time and has no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/capture/desktop_capturer.hpp"

namespace kest::rtc::bridge {

struct DesktopCapturerOptions {
  std::uint8_t source_type = 0;  // 0 screen, 1 window, 2 generic
  bool include_cursor = false;
  bool reserved = false;
};

struct DesktopSource {
  std::int64_t id = 0;
  std::string title;
  std::int64_t display_id = 0;
};

// The typed side's receiver of capture results: 0 success (with the
// picture), 1 temporary error, 2 permanent error (both without one).
class DesktopCapturerCallbackWrapper {
 public:
  virtual ~DesktopCapturerCallbackWrapper() = default;
  virtual void on_capture_result(std::int32_t result, std::unique_ptr<engine::DesktopFrame> frame) = 0;
};

class DesktopCapturer final : public engine::DesktopCapturer::Callback {
 public:
  static constexpr const char* type_name = "DesktopCapturer";

  // None for a kind the platform has no capturer of: X11 offers screens
  // only, and no capturer at all under Wayland.
  static std::unique_ptr<DesktopCapturer> create(const DesktopCapturerOptions& options);

  explicit DesktopCapturer(std::unique_ptr<engine::DesktopCapturer> capturer) : capturer_(std::move(capturer)) {}
  ~DesktopCapturer() override;

  // Replaces any earlier callback and starts the engine capturer.
  void start(std::unique_ptr<DesktopCapturerCallbackWrapper> callback);
  // The result reaches the callback before this returns; without one the picture is dropped.
  void capture_frame() { capturer_->capture_frame(); }
  bool select_source(std::int64_t id) { return capturer_->select_source(id); }
  // Empty when the engine cannot list its sources.
  std::vector<DesktopSource> get_source_list();

  void on_capture_result(engine::DesktopCapturer::Result result, std::unique_ptr<engine::DesktopFrame> frame) override;

 private:
  std::unique_ptr<engine::DesktopCapturer> capturer_;
  std::unique_ptr<DesktopCapturerCallbackWrapper> callback_;
};

}  // namespace kest::rtc::bridge
