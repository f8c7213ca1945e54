#pragma once
// A video format as the encoder factory and the encoder selector see it: the
// codec name, its format parameters and its scalability modes.

#include <map>
#include <string>
#include <vector>

namespace kest::rtc::bridge {

struct VideoFormat {
  std::string name;
  std::map<std::string, std::string> parameters;
  std::vector<std::string> scalability_modes;

  bool operator==(const VideoFormat&) const = default;
};

}  // namespace kest::rtc::bridge
