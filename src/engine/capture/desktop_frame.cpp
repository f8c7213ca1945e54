/*
 * Stores a picture's size, row distance and pixel address, with a shared owner that keeps those
 * pixels in memory.
 */
#include "engine/capture/desktop_frame.hpp"

namespace kest::engine {

DesktopFrame::DesktopFrame(int width, int height, int stride, uint8_t* data, std::shared_ptr<void> owner,
                           bool shared_memory)
    : width_(width),
      height_(height),
      stride_(stride),
      data_(data),
      owner_(std::move(owner)),
      shared_memory_(shared_memory) {}

}  // namespace kest::engine
