#pragma once
// Cameras: the list of the computer's cameras (with the synthetic test
// camera first when KEST_FAKE_CAMERA is "1") and a running camera, one
// "kest-camera" thread that pushes every frame to the preview and to the
// video source the call publishes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/media/media_host.hpp"
#include "rtc/video_frame.hpp"

namespace kest::call {

struct CameraInfo {
  std::string id;
  std::string name;
  bool operator==(const CameraInfo&) const = default;
};

// What a capture thread is given; every frame goes through it.
struct CameraOutput {
  std::shared_ptr<VideoSink> video_source;
  std::shared_ptr<PreviewSink> preview;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> mirror;
  bool hd = false;
};

// A running camera; releasing it stops the capture thread after at most one
// more frame.
class Camera {
 public:
  Camera(std::string id, std::shared_ptr<VideoSink> video_source, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<std::atomic<bool>> mirror)
      : id_(std::move(id)),
        video_source_(std::move(video_source)),
        stop_(std::move(stop)),
        mirror_(std::move(mirror)) {}
  ~Camera() { stop_->store(true); }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The camera actually opened.
  const std::string& id() const { return id_; }
  const std::shared_ptr<VideoSink>& video_source() const { return video_source_; }
  // The switch the capture reads for every preview picture.
  const std::shared_ptr<std::atomic<bool>>& mirror() const { return mirror_; }

 private:
  std::string id_;
  std::shared_ptr<VideoSink> video_source_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> mirror_;
};

// The system's camera devices: listing them and running one on the calling
// thread. The real one is V4L2; tests give their own.
class CameraBackend {
 public:
  // The start report of a capture: none on success, else the text for the user.
  using StartReport = std::function<void(std::optional<std::string> error)>;

  virtual ~CameraBackend() = default;
  virtual std::vector<CameraInfo> enumerate() = 0;
  // Opens `id`, reports once, then captures into `output` until its stop flag
  // is set or the device fails. Runs on "kest-camera".
  virtual void capture(const StartReport& report, const std::string& id, const CameraOutput& output) = 0;
};

namespace camera {

inline constexpr const char* fake_id = "fake";
inline constexpr const char* fake_name = "Test camera";
inline constexpr std::uint32_t sent_width = 640;
inline constexpr std::uint32_t preview_width = 960;
inline constexpr std::string_view none_found_text = "No camera was found on this computer.";
inline constexpr std::string_view closed_channel_text = "receiving on a closed channel";

// The synthetic camera first when KEST_FAKE_CAMERA is exactly "1", then the
// backend's devices (listed on a thread of its own).
std::vector<CameraInfo> list_cameras(CameraBackend& backend);

// Starts the camera `id` (the first listed when none or no entry matches).
// For a real camera returns only once the device is open or has failed.
std::expected<std::unique_ptr<Camera>, std::string> start_camera(MediaHost& host,
                                                                 std::shared_ptr<CameraBackend> backend,
                                                                 const std::optional<std::string>& id,
                                                                 std::shared_ptr<PreviewSink> preview, bool mirror,
                                                                 bool hd);

// Scales the frame to at most 640 wide unless hd, shows it (mirrored when
// the flag says so) and pushes it stamped with the time since `start`.
void push_frame(const CameraOutput& output, rtc::I420Buffer frame, std::chrono::steady_clock::time_point start);

}  // namespace camera
}  // namespace kest::call
