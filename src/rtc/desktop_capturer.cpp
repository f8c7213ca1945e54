/*
 * Adapts the bridge's desktop capturer to typed sources, frames and results. The callback given to
 * start_capture is wrapped in an object handed to the bridge, and each result comes back through
 * it under the callback guard. A frame passes by ownership from the bridge into the callback's
 * argument.
 */
#include "rtc/desktop_capturer.hpp"

#include "rtc/guard.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

class CallbackWrapper final : public bridge::DesktopCapturerCallbackWrapper {
 public:
  explicit CallbackWrapper(DesktopCapturer::Callback callback) : callback_(std::move(callback)) {}

  void on_capture_result(std::int32_t result, std::unique_ptr<engine::DesktopFrame> frame) override {
    guarded("rtc_sys::desktop_capturer::ffi::DesktopCapturerCallbackWrapper::on_capture_result", [&] {
      // Success needs both result 0 and a frame, which keeps the promise that Success comes with a
      // picture.
      if (result == 0 && frame) return callback_(CaptureResult::Success, DesktopFrame(std::move(frame)));
      // Result 0 without a frame falls through to here and counts as a permanent error, as does
      // any number other than 1.
      callback_(result == 1 ? CaptureResult::TemporaryError : CaptureResult::PermanentError, std::nullopt);
    });
  }

 private:
  DesktopCapturer::Callback callback_;
};

}  // namespace

std::span<const std::uint8_t> DesktopFrame::data() const {
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge lengths.
  // The product is taken in size_t: stride 7680 and 1080 rows give 8294400 bytes, row padding
  // included.
  const auto rows = static_cast<std::size_t>(std::max(0, frame_->height()));
  return {frame_->data(), static_cast<std::size_t>(std::max(0, frame_->stride())) * rows};
}

std::optional<DesktopCapturer> DesktopCapturer::create(const DesktopCapturerOptions& options) {
  // The kind travels as its enum number, so Window is sent as 1.
  auto handle = bridge::DesktopCapturer::create(
      {static_cast<std::uint8_t>(options.kind), options.include_cursor, false});
  if (!handle) return std::nullopt;
  return DesktopCapturer(std::move(handle));
}

std::vector<CaptureSource> DesktopCapturer::sources() {
  std::vector<CaptureSource> sources;
  for (auto& source : take_mut(handle_).get_source_list()) {
    sources.push_back({source.id, std::move(source.title), source.display_id});
  }
  return sources;
}

void DesktopCapturer::select_source(std::int64_t id) { take_mut(handle_).select_source(id); }

void DesktopCapturer::start_capture(Callback callback) {
  take_mut(handle_).start(std::make_unique<CallbackWrapper>(std::move(callback)));
}

void DesktopCapturer::capture_frame() { take_mut(handle_).capture_frame(); }

}  // namespace kest::rtc
