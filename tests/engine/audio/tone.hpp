#pragma once
// Test helpers for sound: a sine tone generator and a frequency estimate.

#include <algorithm>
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

// The frequency of a steady tone in one channel of `samples`, from the
// median time between two upward zero crossings (with linear interpolation
// between samples), so that a gap in the sound does not bend the figure; 0
// when there are fewer than three crossings.
inline double measure_frequency(std::span<const int16_t> samples, std::size_t channels, int sample_rate) {
  std::vector<double> crossings;
  for (std::size_t f = 1; f < samples.size() / channels; ++f) {
    const double before = samples[(f - 1) * channels];
    const double after = samples[f * channels];
    if (before < 0 && after >= 0) crossings.push_back(static_cast<double>(f - 1) + before / (before - after));
  }
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  return sample_rate / periods[periods.size() / 2];
}

}  // namespace kest::engine::testing
