#include "engine/capture/desktop_frame.hpp"

#include <algorithm>

namespace kest::engine {

DesktopFrame::DesktopFrame(int width, int height, int stride, uint8_t* data, std::shared_ptr<void> owner,
                           bool shared_memory)
    : width_(width), height_(height), stride_(stride), data_(data), owner_(std::move(owner)),
      shared_memory_(shared_memory) {}

std::unique_ptr<DesktopFrame> DesktopFrame::allocate(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int stride = width * kBytesPerPixel;
  std::shared_ptr<uint8_t[]> pixels(new uint8_t[static_cast<std::size_t>(stride) * height]());
  uint8_t* data = pixels.get();
  return std::make_unique<DesktopFrame>(width, height, stride, data, std::move(pixels), false);
}

}  // namespace kest::engine
