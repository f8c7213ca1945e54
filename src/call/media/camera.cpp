/*
 * Puts the fake camera and the backend's devices into one list, picks an entry from it and runs
 * its capture on a media thread. The caller gets a Camera that shares two atomic flags with that
 * thread: its destructor sets the stop flag, and the mirror flag is read again for each frame.
 * Frames go from the capture through push_frame to the preview first and then to the video source.
 */
#include "call/media/camera.hpp"

#include <cstdlib>
#include <future>
#include <thread>

#include "call/media/fake_camera.hpp"
#include "call/media/media_clock.hpp"
#include "call/media/media_thread.hpp"
#include "call/video_feed.hpp"

namespace kest::call::camera {
namespace {

bool fake_camera_enabled() {
  const char* value = std::getenv("KEST_FAKE_CAMERA");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::vector<CameraInfo> list_cameras(CameraBackend& backend) {
  std::vector<CameraInfo> cameras;
  // The enumeration runs apart so that a device that fails it cannot take
  // the caller's thread state with it; a failure leaves the list empty.
  std::thread lister([&] {
    try {
      cameras = backend.enumerate();
    } catch (...) {
      cameras.clear();
    }
  });
  lister.join();
  if (fake_camera_enabled()) cameras.insert(cameras.begin(), CameraInfo{fake_id, fake_name});
  return cameras;
}

void push_frame(const CameraOutput& output, rtc::I420Buffer frame, std::chrono::steady_clock::time_point start) {
  // Only wider frames shrink: one of exactly 640 passes unchanged, and narrower ones are not
  // enlarged.
  if (!output.hd && frame.width() > sent_width)
    frame = frame.scale(sent_width, frames::scaled_height(frame.width(), frame.height(), sent_width));
  // The preview must come first, because the next statement moves the pixels out of `frame`.
  output.preview->show(frame, preview_width, output.mirror->load());
  rtc::VideoFrame sent{.timestamp_us = micros_since(start),
                       .buffer = std::make_unique<rtc::I420Buffer>(std::move(frame))};
  output.video_source->capture_frame(sent);
}

std::expected<std::unique_ptr<Camera>, std::string> start_camera(MediaHost& host,
                                                                 std::shared_ptr<CameraBackend> backend,
                                                                 const std::optional<std::string>& id,
                                                                 std::shared_ptr<PreviewSink> preview, bool mirror,
                                                                 bool hd) {
  const std::vector<CameraInfo> cameras = list_cameras(*backend);
  if (cameras.empty()) return std::unexpected(std::string(none_found_text));
  // Stays the choice when `id` is absent or matches no entry, so an unplugged camera falls back to
  // the first one listed.
  const CameraInfo* chosen = &cameras.front();
  if (id) {
    for (const auto& camera : cameras) {
      if (camera.id == *id) {
        chosen = &camera;
        break;
      }
    }
  }
  const std::string chosen_id = chosen->id;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto mirror_flag = std::make_shared<std::atomic<bool>>(mirror);
  auto source = host.video_source(1280, 720, false);
  // `source`, `stop` and `mirror_flag` are copied here, so they can still be moved into the Camera
  // after `output` has gone to the thread.
  CameraOutput output{source, std::move(preview), stop, mirror_flag, hd};

  // The fake camera sends no start report, so this path returns as soon as its thread has started.
  if (chosen_id == fake_id) {
    auto started = start_media_thread("kest-camera", [output = std::move(output)] { fake_frames(output); });
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<Camera>(chosen_id, std::move(source), std::move(stop), std::move(mirror_flag));
  }

  // One start report; a thread that ends without sending it breaks the promise.
  auto channel = std::make_shared<std::promise<std::optional<std::string>>>();
  // Taken before `channel` moves into the thread's lambda.
  std::future<std::optional<std::string>> report = channel->get_future();
  auto started = start_media_thread(
      "kest-camera", [channel = std::move(channel), backend, chosen_id, output = std::move(output)]() mutable {
        auto sent = std::make_shared<bool>(false);
        const CameraBackend::StartReport deliver = [&channel, sent](std::optional<std::string> error) {
          // A second set_value on the same promise would throw, so later reports are dropped.
          if (*sent) return;
          *sent = true;
          channel->set_value(std::move(error));
        };
        backend->capture(deliver, chosen_id, output);
        channel.reset();
      });
  if (!started) return std::unexpected(std::move(started.error()));
  std::optional<std::string> error;
  try {
    // Blocks the caller until the capture reports or the promise is dropped unfulfilled, which
    // get() turns into a future_error.
    error = report.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(closed_channel_text));
  }
  if (error) return std::unexpected(std::move(*error));
  return std::make_unique<Camera>(chosen_id, std::move(source), std::move(stop), std::move(mirror_flag));
}

}  // namespace kest::call::camera
