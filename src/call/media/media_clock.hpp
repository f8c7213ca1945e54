#pragma once
#include <chrono>
#include <cstdint>

namespace kest::call {

// Microseconds on the monotonic clock since `start` (frame timestamps); 0
// when the clock reads earlier.
inline std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

}  // namespace kest::call
