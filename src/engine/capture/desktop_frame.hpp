#pragma once
// One captured picture of a screen: 4 bytes a pixel in the order blue,
// green, red, alpha, rows `stride` bytes apart. Screen pictures carry no
// transparency: the fourth byte has no meaning there.

#include <cstdint>
#include <memory>

namespace kest::engine {

class DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  // A picture in memory owned by `owner` (kept alive as long as the frame).
  // `shared_memory`: the display server wrote the pixels straight into
  // memory shared with this process, with no copy on the way.
  DesktopFrame(int width, int height, int stride, uint8_t* data, std::shared_ptr<void> owner, bool shared_memory);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  bool shared_memory() const { return shared_memory_; }

 private:
  int width_;
  int height_;
  int stride_;
  uint8_t* data_;
  std::shared_ptr<void> owner_;
  bool shared_memory_;
};

}  // namespace kest::engine
