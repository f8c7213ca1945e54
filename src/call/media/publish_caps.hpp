#pragma once
// The encoding caps the call publishes a screen share and a film with.

#include <cstdint>
#include <vector>

#include "call/media/film_tools.hpp"

namespace kest::call {

struct VideoCap {
  std::uint64_t max_bitrate;
  double max_framerate;
  bool operator==(const VideoCap&) const = default;
};

struct SimulcastLayer {
  std::uint32_t width;
  std::uint32_t height;
  VideoCap cap;
  bool operator==(const SimulcastLayer&) const = default;
};

namespace screen {
// 60 pictures a second at up to 8 Mbit/s in a theater, else 15 at 2.5 Mbit/s.
VideoCap publish_cap(bool theater);
}  // namespace screen

namespace film {
inline constexpr std::uint64_t sound_max_bitrate = 128'000;
// width x height x 60 x 0.08 bit/s, kept within 1.5 and 25 Mbit/s, at 60
// pictures a second.
VideoCap picture_cap(OutputSize size);
// The extra layers by the picture's smaller side: none up to 400, 640x360
// up to 800, then 1280x720 too.
std::vector<SimulcastLayer> simulcast_layers(OutputSize size);
}  // namespace film

}  // namespace kest::call
