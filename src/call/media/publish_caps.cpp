/*
 * Works out bitrate, frame rate and layer limits from the picture's size or the theater flag
 * alone.
 */
#include "call/media/publish_caps.hpp"

#include <algorithm>

namespace kest::call {

VideoCap screen::publish_cap(bool theater) { return theater ? VideoCap{8'000'000, 60} : VideoCap{2'500'000, 15}; }

VideoCap film::picture_cap(OutputSize size) {
  // 1920x1080 gives 9,953,280 bit/s; 640x360 gives 1,105,920, which is raised to 1,500,000.
  const double bitrate = static_cast<double>(size.width) * static_cast<double>(size.height) * 60 * 0.08;
  return {std::clamp<std::uint64_t>(static_cast<std::uint64_t>(bitrate), 1'500'000, 25'000'000), 60};
}

std::vector<SimulcastLayer> film::simulcast_layers(OutputSize size) {
  // An upright 1080x1920 film gets the same layers as a 1920x1080 one.
  const std::uint32_t smaller = std::min(size.width, size.height);
  std::vector<SimulcastLayer> layers;
  if (smaller > 400) layers.push_back({640, 360, {900'000, 30}});
  if (smaller > 800) layers.push_back({1280, 720, {3'000'000, 60}});
  return layers;
}

}  // namespace kest::call
