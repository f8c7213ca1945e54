#pragma once
// Test helpers for sound: a sine tone generator and a frequency estimate.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace kest::engine::testing {

class Tone {
 public:
  Tone(double frequency, int sample_rate, double amplitude = 8000)
      : step_(2 * std::numbers::pi * frequency / sample_rate), amplitude_(amplitude) {}

  // Writes `frames` frames of `channels` interleaved channels, all alike.
  void fill(int16_t* out, std::size_t frames, std::size_t channels) {
    for (std::size_t f = 0; f < frames; ++f) {
      const auto value = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase_)));
      phase_ += step_;
      for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = value;
    }
  }

 private:
  double step_;
  double amplitude_;
  double phase_ = 0;
};

// The frequency of a steady tone in one channel of `samples`, from the time
// between its first and last upward zero crossing; 0 when there are fewer
// than two.
inline double measure_frequency(std::span<const int16_t> samples, std::size_t channels, int sample_rate) {
  std::ptrdiff_t first = -1;
  std::ptrdiff_t last = -1;
  std::size_t crossings = 0;
  for (std::size_t f = 1; f < samples.size() / channels; ++f) {
    if (samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0) {
      if (first < 0) first = static_cast<std::ptrdiff_t>(f);
      last = static_cast<std::ptrdiff_t>(f);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * sample_rate / static_cast<double>(last - first);
}

}  // namespace kest::engine::testing
