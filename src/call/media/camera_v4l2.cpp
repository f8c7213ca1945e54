/*
 * Captures from V4L2 devices by streaming through memory-mapped buffers. A capture opens the node,
 * settles a format, maps and queues the buffers, reports the start and then loops: wait, dequeue,
 * copy into an I420 frame, requeue, push. OpenCamera owns the descriptor and the mappings, so
 * leaving at a failed step releases what was set up before it. The V4l2Device calls go through one
 * interface, and the loop ends on the shared stop flag or a device failure.
 */
#include "call/media/camera_v4l2.hpp"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>

#include "core/text/utf8.hpp"
#include "rtc/yuv_helper.hpp"

namespace kest::call {

namespace camera_v4l2 {

// Picks the largest area no wider than max_width, and the earlier entry on a tie. With both
// allowed, 640x480 (307200 pixels) beats 640x360 (230400). The product is taken in 64 bits because
// the height has no upper limit here. Empty when no size qualifies.
std::optional<FrameSize> best_size(const std::vector<FrameSize>& offered) {
  std::optional<FrameSize> best;
  for (const FrameSize& size : offered) {
    if (size.width == 0 || size.height == 0 || size.width > max_width) continue;
    if (!best || std::uint64_t{size.width} * size.height > std::uint64_t{best->width} * best->height) best = size;
  }
  return best;
}

}  // namespace camera_v4l2

namespace {

using namespace camera_v4l2;

// `capabilities` covers the whole physical device, while `device_caps` covers just the opened node
// and is valid only when the flag is set. Without this choice, a node that carries no video could
// pass for a camera.
std::uint32_t device_caps(const v4l2_capability& caps) {
  return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
}

// Fills `caps` as well, which enumerate() then uses for the name.
bool captures_video(V4l2Device& device, int fd, v4l2_capability& caps) {
  caps = {};
  if (device.ioctl(fd, VIDIOC_QUERYCAP, &caps) < 0) return false;
  const std::uint32_t offered = device_caps(caps);
  return (offered & V4L2_CAP_VIDEO_CAPTURE) != 0 && (offered & V4L2_CAP_STREAMING) != 0;
}

std::string card_name(const v4l2_capability& caps) {
  const auto* card = reinterpret_cast<const char*>(caps.card);
  // strnlen keeps the read inside the fixed array even if no terminator is found.
  const std::string name = text::valid_utf8(std::string_view(card, strnlen(card, sizeof caps.card)));
  return name.empty() ? "Camera" : name;
}

// Every size the device offers, format by format, in its order. A range
// counts by the widest size within max_width it allows.
std::vector<FrameSize> offered_sizes(V4l2Device& device, int fd) {
  std::vector<FrameSize> sizes;
  for (std::uint32_t f = 0;; ++f) {
    v4l2_fmtdesc format{.index = f, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    // The driver refuses the first index past its last entry, which is how both loops end. A
    // format without listed sizes adds nothing.
    if (device.ioctl(fd, VIDIOC_ENUM_FMT, &format) < 0) break;
    for (std::uint32_t s = 0;; ++s) {
      v4l2_frmsizeenum size{.index = s, .pixel_format = format.pixelformat};
      if (device.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back({size.discrete.width, size.discrete.height});
        continue;
      }
      const auto& range = size.stepwise;
      std::uint32_t width = std::min(range.max_width, max_width);
      // Rounds down to a width the range can reach: with minimum 32 and step 64, a capped width of
      // 1000 becomes 992. The two checks prevent a division by zero and an unsigned underflow.
      if (range.step_width > 0 && width > range.min_width) width -= (width - range.min_width) % range.step_width;
      // A range whose minimum lies above max_width is left out.
      if (width >= range.min_width) sizes.push_back({width, range.max_height});
      break;  // a range is the only entry
    }
  }
  return sizes;
}

// The geometry the pictures arrive in, fixed once the device is open.
struct Geometry {
  std::uint32_t pixel_format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Bytes from one luma row to the next, padding included, so it can exceed `width`.
  std::uint32_t stride = 0;
  std::size_t luma_bytes() const { return std::size_t{height} * stride; }
  // The shortest picture accepted.
  std::size_t min_bytes() const {
    // Both layouts need 460800 bytes at 640x480 with stride 640. They differ for odd heights: at
    // height 5, NV12 counts 2 chroma rows and the planar layout 3 per plane.
    if (pixel_format == V4L2_PIX_FMT_NV12) return std::size_t{height + height / 2} * stride;
    return luma_bytes() + 2 * std::size_t{(height + 1) / 2} * (stride / 2);
  }
};

struct Mapping {
  // MAP_FAILED marks an entry the destructor must not unmap.
  void* address = MAP_FAILED;
  std::size_t length = 0;
};

// An open, streaming device; everything is undone on every path.
class OpenCamera {
 public:
  // Takes over `fd`, which the destructor closes. `device` is held by reference and must outlive
  // this object.
  OpenCamera(V4l2Device& device, int fd) : device_(device), fd_(fd) {}
  ~OpenCamera() {
    // Streaming stops before the buffers are unmapped, and the descriptor closes last because
    // STREAMOFF still needs it.
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      device_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& mapping : mappings_)
      if (mapping.address != MAP_FAILED) device_.munmap(mapping.address, mapping.length);
    device_.close(fd_);
  }
  OpenCamera(const OpenCamera&) = delete;
  OpenCamera& operator=(const OpenCamera&) = delete;

  // The geometry, or the text for the user.
  std::expected<Geometry, std::string_view> configure() {
    v4l2_capability caps;
    if (!captures_video(device_, fd_, caps)) return std::unexpected(open_error_text);
    const std::optional<FrameSize> size = best_size(offered_sizes(device_, fd_));
    v4l2_format format{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    // Starts from the driver's current format, so its size stays in place when no offered size
    // qualified.
    if (device_.ioctl(fd_, VIDIOC_G_FMT, &format) < 0) return std::unexpected(open_error_text);
    if (size) {
      format.fmt.pix.width = size->width;
      format.fmt.pix.height = size->height;
    }
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // Zero leaves the row stride to the driver.
    format.fmt.pix.bytesperline = 0;
    bool accepted = false;
    for (std::uint32_t wanted : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420}) {
      format.fmt.pix.pixelformat = wanted;
      if (device_.ioctl(fd_, VIDIOC_S_FMT, &format) < 0) return std::unexpected(open_error_text);
      // A driver may answer S_FMT with success but substitute another pixel format, so only an
      // unchanged value counts as accepted.
      if (format.fmt.pix.pixelformat == wanted) {
        accepted = true;
        break;
      }
    }
    if (!accepted) return std::unexpected(open_error_text);
    if (device_.ioctl(fd_, VIDIOC_G_FMT, &format) < 0) return std::unexpected(open_error_text);
    const auto& pix = format.fmt.pix;
    if (pix.width == 0 || pix.height == 0) return std::unexpected(no_size_text);
    // The size is the one the driver settled on, not the one requested. The stride is never below
    // the width, even if the driver reports 0, so a row copy stays within its row.
    return Geometry{pix.pixelformat, pix.width, pix.height, std::max(pix.bytesperline, pix.width)};
  }

  bool start_streaming() {
    v4l2_requestbuffers request{.count = buffer_count, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
    if (device_.ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) return false;
    // The driver may grant a different number of buffers than requested, so the loop follows the
    // returned count.
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{.index = i, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
      if (device_.ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return false;
      Mapping mapping{device_.mmap(fd_, buffer.length, buffer.m.offset), buffer.length};
      // Stored before the check so that position i always belongs to buffer i, which read() relies
      // on when it indexes by the dequeued buffer.
      mappings_.push_back(mapping);
      if (mapping.address == MAP_FAILED) return false;
      // Buffers are queued before STREAMON so the driver has somewhere to write from the first
      // picture on.
      if (device_.ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_.ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return false;
    streaming_ = true;
    return true;
  }

  // Pictures until the stop flag is set or the device fails.
  void read(const Geometry& geometry, const CameraOutput& output) {
    const auto start = std::chrono::steady_clock::now();
    // Chroma is halved in both directions, so an odd last column or row is cropped: 641 becomes
    // 640.
    const std::uint32_t even_width = geometry.width & ~1u;
    const std::uint32_t even_height = geometry.height & ~1u;
    while (!output.stop->load()) {
      const V4l2Device::Ready ready = device_.wait(fd_, poll_timeout_ms);
      // The timeout brings the loop back to the stop flag even when the device delivers nothing.
      if (ready == V4l2Device::Ready::Timeout) continue;
      if (ready == V4l2Device::Ready::Failed) return;
      v4l2_buffer buffer{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
      if (device_.ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN) continue;
        return;  // unplugged, or the driver gave up
      }
      if (buffer.index >= mappings_.size()) return;
      // Damaged, short or oversized pictures are skipped, yet their buffer is still requeued
      // below. The length checks keep convert() inside the mapping.
      const bool whole = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused >= geometry.min_bytes() &&
                         buffer.bytesused <= mappings_[buffer.index].length;
      std::optional<rtc::I420Buffer> frame;
      if (whole && even_width > 0 && even_height > 0)
        frame = convert(geometry, static_cast<const std::uint8_t*>(mappings_[buffer.index].address), buffer.bytesused,
                        even_width, even_height);
      // The pixels are already copied, so the driver gets its buffer back before the slower
      // scaling and delivery. If requeueing fails, this last frame is still pushed before the loop
      // ends.
      const bool requeued = device_.ioctl(fd_, VIDIOC_QBUF, &buffer) == 0;
      if (frame) camera::push_frame(output, std::move(*frame), start);
      if (!requeued) return;
    }
  }

 private:
  static rtc::I420Buffer convert(const Geometry& geometry, const std::uint8_t* data, std::size_t length,
                                 std::uint32_t width, std::uint32_t height) {
    auto frame = rtc::I420Buffer::with_strides(width, height, width, geometry.width / 2, geometry.width / 2);
    auto [y, u, v] = frame.data_mut();
    const auto [stride_y, stride_u, stride_v] = frame.strides();
    // Uses the full height, not the cropped one, since the chroma data starts after every luma row
    // the device wrote.
    const std::size_t luma = geometry.luma_bytes();
    const std::span<const std::uint8_t> source(data, length);
    if (geometry.pixel_format == V4L2_PIX_FMT_NV12) {
      rtc::yuv_helper::nv12_to_i420(source.first(luma), geometry.stride, source.subspan(luma), geometry.stride, y,
                                    stride_y, u, stride_u, v, stride_v, static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height));
      return frame;
    }
    const std::size_t chroma_stride = geometry.stride / 2;
    // The V plane follows the whole U plane. At 640x480 with stride 640, U starts at 307200 and V
    // 76800 bytes later, at 384000.
    const std::size_t chroma_plane = chroma_stride * ((geometry.height + 1) / 2);
    // Copied row by row because the source rows may carry padding that the frame's rows lack.
    for (std::uint32_t row = 0; row < height; ++row)
      std::memcpy(&y[row * stride_y], &source[row * geometry.stride], width);
    for (std::uint32_t row = 0; row < height / 2; ++row) {
      std::memcpy(&u[row * stride_u], &source[luma + row * chroma_stride], width / 2);
      std::memcpy(&v[row * stride_v], &source[luma + chroma_plane + row * chroma_stride], width / 2);
    }
    return frame;
  }

  V4l2Device& device_;
  int fd_;
  std::vector<Mapping> mappings_;
  bool streaming_ = false;
};

}  // namespace

std::vector<CameraInfo> V4l2Cameras::enumerate() {
  std::vector<CameraInfo> cameras;
  for (const std::string& node : device_->nodes()) {
    const int fd = device_->open(node);
    // A node that cannot be opened is left out without failing the list.
    if (fd < 0) continue;
    v4l2_capability caps;
    // The node's path serves as the camera id, which capture() later opens directly.
    if (captures_video(*device_, fd, caps)) cameras.push_back({node, card_name(caps)});
    device_->close(fd);
  }
  return cameras;
}

void V4l2Cameras::capture(const StartReport& report, const std::string& id, const CameraOutput& output) {
  const int fd = device_->open(id);
  if (fd < 0) {
    report(std::string(open_error_text));
    return;
  }
  // From here on the destructor closes `fd`, so the returns below need no cleanup.
  OpenCamera camera(*device_, fd);
  const auto geometry = camera.configure();
  if (!geometry) {
    report(std::string(geometry.error()));
    return;
  }
  if (!camera.start_streaming()) {
    report(std::string(open_error_text));
    return;
  }
  // Must precede read(), which blocks for the whole capture while start_camera waits for this
  // report.
  report(std::nullopt);
  camera.read(*geometry, output);
}

std::shared_ptr<CameraBackend> system_cameras() { return std::make_shared<V4l2Cameras>(system_v4l2_device()); }

}  // namespace kest::call
