/*
 * Puts an engine screen capturer behind the typed side's interface. create makes the engine object
 * and wraps it, start registers this object as the engine's callback, and each result then comes
 * back through on_capture_result, which turns it into a number and passes it on. Source lists are
 * copied from the engine's form on request.
 */
#include "rtc/bridge/desktop_capturer.hpp"

namespace kest::rtc::bridge {

std::unique_ptr<DesktopCapturer> DesktopCapturer::create(const DesktopCapturerOptions& options) {
  // Types 1 and 2 end here with null, before an engine capturer is made.
  if (options.source_type != 0) return nullptr;
  engine::DesktopCaptureOptions engine_options;
  engine_options.prefer_cursor_embedded = options.include_cursor;
  auto capturer = engine::create_screen_capturer(engine_options);
  if (!capturer) return nullptr;
  return std::make_unique<DesktopCapturer>(std::move(capturer));
}

DesktopCapturer::~DesktopCapturer() {
  // A result that arrives while the engine capturer is torn down finds callback_ null and is
  // dropped.
  callback_.reset();
  capturer_.reset();
}

void DesktopCapturer::start(std::unique_ptr<DesktopCapturerCallbackWrapper> callback) {
  // Stored before the engine starts, so a result delivered during start already has its receiver.
  callback_ = std::move(callback);
  capturer_->start(this);
}

std::vector<DesktopSource> DesktopCapturer::get_source_list() {
  engine::DesktopCapturer::SourceList sources;
  if (!capturer_->get_source_list(&sources)) return {};
  std::vector<DesktopSource> out;
  for (auto& source : sources) out.push_back({source.id, std::move(source.title), source.display_id});
  return out;
}

void DesktopCapturer::on_capture_result(engine::DesktopCapturer::Result result,
                                        std::unique_ptr<engine::DesktopFrame> frame) {
  if (!callback_) return;
  switch (result) {
    case engine::DesktopCapturer::Result::Captured:
      return callback_->on_capture_result(0, std::move(frame));
    case engine::DesktopCapturer::Result::TemporaryError:
      return callback_->on_capture_result(1, nullptr);
    default:
      return callback_->on_capture_result(2, nullptr);
  }
}

}  // namespace kest::rtc::bridge
