// The frame task of one received video: each readable frame, as I420,
// scaled into the track's feed.

#include "call/engine_call.hpp"
#include "core/log/log.hpp"

namespace kest::call {

namespace {

constexpr std::string_view remote_video_log_target = "kest_core::call";

// The frame's picture as I420: an I420 buffer is read where it lies, other
// kinds Kest reads are converted into `converted`; null for a kind Kest
// doesn't read.
const rtc::I420Buffer* readable(rtc::VideoBuffer& buffer, std::optional<rtc::I420Buffer>& converted) {
  switch (buffer.buffer_type()) {
    case rtc::VideoBufferType::I420:
      return buffer.as<rtc::I420Buffer>();
    case rtc::VideoBufferType::Native:
    case rtc::VideoBufferType::NV12:
      return &converted.emplace(buffer.to_i420());
    default:
      return nullptr;
  }
}

}  // namespace

void FrameTask::abort() {
  aborted_.store(true);
  stream_->close();
}

boost::asio::awaitable<void> watch_remote_video(std::string sid, std::shared_ptr<session::FrameStream> stream,
                                                std::shared_ptr<FrameTask> task, std::shared_ptr<VideoFeed> feed,
                                                std::uint32_t target_width) {
  bool first = true;
  for (;;) {
    auto frame = co_await stream->next();
    if (task->aborted()) break;
    if (!frame) {
      log::info(remote_video_log_target, "video {}: ended", sid);
      break;
    }
    if (!frame->buffer) continue;
    if (first) {
      log::info(remote_video_log_target, "video {}: first picture, {}x{}", sid, frame->buffer->width(),
                frame->buffer->height());
      first = false;
    }
    std::optional<rtc::I420Buffer> converted;
    const rtc::I420Buffer* picture = readable(*frame->buffer, converted);
    if (!picture) {
      log::warn(remote_video_log_target, "video {}: a picture in a format Kest doesn't read", sid);
      continue;
    }
    frames::scale_to_width(*feed, *picture, target_width, false);
  }
  stream->close();
}

}  // namespace kest::call
