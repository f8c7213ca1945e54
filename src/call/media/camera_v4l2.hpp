#pragma once
// Real cameras through V4L2: every /dev/video* node that captures video and
// streams is listed (id: the node's path, name: the driver's card name);
// capture opens it at its largest size up to 1280 wide, asks for NV12 (or
// YU12), streams through mapped buffers and converts each picture to I420.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call/media/camera.hpp"
#include "call/media/v4l2_device.hpp"

namespace kest::call {

namespace camera_v4l2 {

inline constexpr std::string_view open_error_text = "The camera is in use by another app, or can't be opened.";
inline constexpr std::string_view no_size_text = "The camera gives no picture size.";
inline constexpr std::uint32_t max_width = 1280;
// The longest wait for a picture before the stop flag is looked at again.
inline constexpr int poll_timeout_ms = 200;
inline constexpr unsigned buffer_count = 4;

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The largest offered size at most max_width wide; among equal ones the
// first; none when none fits.
std::optional<FrameSize> best_size(const std::vector<FrameSize>& offered);

}  // namespace camera_v4l2

class V4l2Cameras final : public CameraBackend {
 public:
  explicit V4l2Cameras(std::shared_ptr<V4l2Device> device) : device_(std::move(device)) {}

  std::vector<CameraInfo> enumerate() override;
  void capture(const StartReport& report, const std::string& id, const CameraOutput& output) override;

 private:
  std::shared_ptr<V4l2Device> device_;
};

// The product's cameras: V4L2 through libv4l2.
std::shared_ptr<CameraBackend> system_cameras();

}  // namespace kest::call
