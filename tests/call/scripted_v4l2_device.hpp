/*
 * Answers the device calls from a script instead of a kernel driver. open() selects the Node whose
 * path matches, and later ioctls answer from that node whatever descriptor they are given. S_FMT
 * settles format_, REQBUFS sizes the buffers from it, mmap() hands out their memory, QBUF queues
 * an index, and DQBUF joins one scripted picture to the oldest queued index. The calls depend on
 * that order, since each step reads what an earlier one stored. The mutex lets a test add pictures
 * or unplug the device while another thread captures.
 */
#pragma once
// Test double of the V4L2 device calls: nodes with scripted capabilities,
// formats and sizes, failures of chosen requests, and pictures handed out
// one by one through mapped buffers; it counts what was opened and mapped
// so a test can see that everything was given back.

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "call/media/v4l2_device.hpp"

namespace kest::call::testing {

class ScriptedV4l2Device final : public V4l2Device {
 public:
  struct Size {
    std::uint32_t width, height;
  };
  struct Format {
    std::uint32_t fourcc;
    std::vector<Size> sizes;
  };
  struct Node {
    std::string path;
    std::string card = "Scripted camera";
    std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool opens = true;
    // S_FMT falls back on the first entry, so a node that is asked for a format outside
    // converts_to needs at least one format here.
    std::vector<Format> formats;
    // Pixel formats S_FMT keeps; others are replaced by the first format's.
    std::vector<std::uint32_t> converts_to = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420};
    Size current{640, 480};
    std::uint32_t stride = 0;  // 0: the width
    // False makes G_FMT report 0x0, while the buffers still take their size from the format really
    // in force.
    bool reports_size = true;
  };
  struct Picture {
    std::uint8_t y, u, v;
    std::size_t bytes = 0;  // 0: the whole picture
    bool error_flag = false;
  };

  std::vector<std::string> nodes() override {
    std::vector<std::string> paths;
    for (const auto& node : script) paths.push_back(node.path);
    return paths;
  }

  // The descriptor is 100 plus the node's position, so the second node gives 101. The format in
  // force starts as the node's first one, or YUYV if it lists none. An unknown path and a node
  // with opens set to false fail alike, with EBUSY.
  int open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (script[i].path != path) continue;
      if (!script[i].opens) break;
      ++opened;
      node_ = &script[i];
      format_ = {node_->formats.empty() ? V4L2_PIX_FMT_YUYV : node_->formats.front().fourcc, node_->current};
      return 100 + static_cast<int>(i);
    }
    errno = EBUSY;
    return -1;
  }
  void close(int) override {
    std::lock_guard lock(mutex_);
    ++closed;
  }

  int ioctl(int, unsigned long request, void* arg) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a request that is made to fail still shows up in the
    // record.
    requests.push_back(request);
    if (request == failing_request) return fail(EIO);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in; both fields carry
        // the same scripted bits.
        caps->capabilities = node_->caps | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = node_->caps;
        std::strncpy(reinterpret_cast<char*>(caps->card), node_->card.c_str(), sizeof caps->card);
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* format = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how V4L2 ends an enumeration, so a caller counting up from
        // 0 stops here.
        if (format->index >= node_->formats.size()) return fail(EINVAL);
        format->pixelformat = node_->formats[format->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (const auto& format : node_->formats) {
          // An unlisted pixel format and an index past the last size both run through the loop to
          // the same EINVAL.
          if (format.fourcc != size->pixel_format || size->index >= format.sizes.size()) continue;
          size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          size->discrete = {format.sizes[size->index].width, format.sizes[size->index].height};
          return 0;
        }
        return fail(EINVAL);
      }
      case VIDIOC_G_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        format->fmt.pix.pixelformat = format_.fourcc;
        format->fmt.pix.width = node_->reports_size ? format_.size.width : 0;
        format->fmt.pix.height = node_->reports_size ? format_.size.height : 0;
        format->fmt.pix.bytesperline = stride();
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
        set_formats.push_back({pix.pixelformat, {pix.width, pix.height}});
        // The requested size is accepted as it is; only the pixel format can be replaced. With the
        // default converts_to, asking for MJPEG at 1280x720 on a node that lists YUYV first leaves
        // YUYV at 1280x720.
        const bool kept = std::find(node_->converts_to.begin(), node_->converts_to.end(), pix.pixelformat) !=
                          node_->converts_to.end();
        format_ = {kept ? pix.pixelformat : node_->formats.front().fourcc, {pix.width, pix.height}};
        pix.pixelformat = format_.fourcc;
        // format_ has to be stored before this, because stride() falls back on the width just set.
        pix.bytesperline = stride();
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
        // Grants at most three buffers, however many are asked for. Two bytes for each stride
        // position hold YUYV as well as the smaller 4:2:0 layouts: 640x480 with the default stride
        // gives 614400 bytes, of which NV12 needs 460800.
        buffers_.assign(std::min<std::uint32_t>(request_buffers->count, 3),
                        std::vector<std::uint8_t>(std::size_t{stride()} * format_.size.height * 2));
        request_buffers->count = static_cast<std::uint32_t>(buffers_.size());
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        buffer->length = static_cast<std::uint32_t>(buffers_[buffer->index].size());
        // The offset is only a token that mmap() divides by 4096 to get the index back: buffer 2
        // gives 8192. It says nothing about the buffer's size.
        buffer->m.offset = buffer->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // Pictures scripted before unplug() are still handed out; ENODEV appears once they have
        // run out.
        if (pictures.empty()) return fail(unplugged ? ENODEV : EAGAIN);
        const Picture picture = pictures.front();
        pictures.pop_front();
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        // A buffer must be queued before a picture is taken, as front() needs an element. Indices
        // come back in the order they were queued.
        buffer->index = queued_.front();
        queued_.pop_front();
        auto& memory = buffers_[buffer->index];
        const std::size_t luma = std::size_t{stride()} * format_.size.height;
        std::fill(memory.begin(), memory.begin() + luma, picture.y);
        if (format_.fourcc == V4L2_PIX_FMT_NV12) {
          // U and V alternate, and each row starts again on U even if the stride is odd: with a
          // stride of 5, bytes 0 to 4 are U V U V U and byte 5 is U again.
          for (std::size_t i = luma; i < memory.size(); ++i)
            memory[i] = (i - luma) % stride() % 2 == 0 ? picture.u : picture.v;
        } else {  // YU12: the U plane, then the V plane
          // An odd height rounds up to one more chroma row. For 640x480 the U plane is 320 * 240 =
          // 76800 bytes, and V fills whatever remains of the buffer.
          const std::size_t quarter = std::size_t{stride() / 2} * ((format_.size.height + 1) / 2);
          std::fill(memory.begin() + luma, memory.begin() + luma + quarter, picture.u);
          std::fill(memory.begin() + luma + quarter, memory.end(), picture.v);
        }
        buffer->bytesused = static_cast<std::uint32_t>(picture.bytes ? picture.bytes : memory.size());
        buffer->flags = picture.error_flag ? V4L2_BUF_FLAG_ERROR : 0;
        ++delivered;
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming = false;
        return 0;
    }
    return fail(ENOTTY);
  }

  void* mmap(int, std::size_t length, off_t offset) override {
    std::lock_guard lock(mutex_);
    // A scripted failure returns before the count, so mapped does not include it and can still be
    // compared with unmapped.
    if (fail_mmap) return MAP_FAILED;
    ++mapped;
    auto& memory = buffers_.at(static_cast<std::size_t>(offset / 4096));
    return length <= memory.size() ? memory.data() : MAP_FAILED;
  }
  void munmap(void*, std::size_t) override {
    std::lock_guard lock(mutex_);
    ++unmapped;
  }
  // A waiting picture wins over everything else, even after unplug(). With none left, an unplugged
  // device either fails here or reports a frame so that DQBUF gives the error, as
  // fail_wait_when_unplugged chooses.
  Ready wait(int, int) override {
    {
      std::lock_guard lock(mutex_);
      if (!pictures.empty()) return Ready::Frame;
      if (unplugged && fail_wait_when_unplugged) return Ready::Failed;
      ++timeouts;
    }
    // The lock is released before sleeping so that add_pictures() and unplug() can get in; the
    // pause keeps a polling loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return unplugged ? Ready::Frame : Ready::Timeout;  // then DQBUF says ENODEV
  }

  void add_pictures(std::initializer_list<Picture> more) {
    std::lock_guard lock(mutex_);
    pictures.insert(pictures.end(), more);
  }
  void unplug() {
    std::lock_guard lock(mutex_);
    unplugged = true;
  }
  // Runs f under the lock, so a test can look at several recorded values at one moment. The mutex
  // is not recursive: f must not call a method that locks it. The result is returned by value, so
  // it stays usable after the lock is gone.
  template <typename F>
  auto read(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

  // Script
  std::vector<Node> script;
  // Fails with EIO each time this request is made, not just once.
  unsigned long failing_request = 0;
  bool fail_mmap = false;
  bool fail_wait_when_unplugged = false;
  // Record
  std::vector<unsigned long> requests;
  std::vector<std::pair<std::uint32_t, Size>> set_formats;
  int opened = 0, closed = 0, mapped = 0, unmapped = 0, delivered = 0, timeouts = 0;
  bool streaming = false;

 private:
  struct Current {
    std::uint32_t fourcc;
    Size size;
  };
  int fail(int error) {
    errno = error;
    return -1;
  }
  std::uint32_t stride() const { return node_->stride ? node_->stride : format_.size.width; }

  std::mutex mutex_;
  std::deque<Picture> pictures;
  bool unplugged = false;
  // Points into script, so the vector must not grow or shrink after open().
  Node* node_ = nullptr;
  Current format_{};
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::deque<std::uint32_t> queued_;
};

}  // namespace kest::call::testing
