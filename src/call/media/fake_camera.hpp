#pragma once
// The synthetic test camera: 640 x 360 pictures of moving colour bars over
// horizontal stripes, somewhat under 30 a second.

#include <cstdint>
#include <vector>

#include "call/media/camera.hpp"

namespace kest::call::camera {

inline constexpr std::uint32_t fake_width = 640;
inline constexpr std::uint32_t fake_height = 360;

// Frame `t` in bytes red, green, blue, alpha, rows without gaps.
std::vector<std::uint8_t> fake_picture(std::uint32_t t);

// The body of the synthetic camera's thread; returns once the stop flag is set.
void fake_frames(const CameraOutput& output);

}  // namespace kest::call::camera
