#pragma once
// Shared by the call benchmarks: the process's CPU time and a set of moving
// pictures that give a video encoder real work.

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/video_frame.hpp"

namespace kest::bench {

inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline std::vector<std::shared_ptr<engine::I420Buffer>> moving_pictures(int width, int height, int count) {
  std::vector<std::shared_ptr<engine::I420Buffer>> out;
  for (int n = 0; n < count; ++n) {
    auto picture = engine::I420Buffer::create(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        picture->mutable_data_y()[y * picture->stride_y() + x] =
            static_cast<uint8_t>(128 + 100 * std::sin((x + 8 * n) / 23.0) * std::cos((y - 5 * n) / 31.0));
    std::fill_n(picture->mutable_data_u(), picture->stride_u() * picture->chroma_height(), 100 + n);
    std::fill_n(picture->mutable_data_v(), picture->stride_v() * picture->chroma_height(), 150 - n);
    out.push_back(std::move(picture));
  }
  return out;
}

}  // namespace kest::bench
