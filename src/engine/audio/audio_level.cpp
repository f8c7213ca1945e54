#include "engine/audio/audio_level.hpp"

#include <algorithm>
#include <cmath>

namespace kest::engine {
namespace {

// Louder than this counts as voice: speech at an ordinary microphone gain
// sits well above it, room noise and a muted track below it.
constexpr long kVoiceDbov = 50;

}  // namespace

AudioLevel audio_level(std::span<const int16_t> samples) {
  double sum_of_squares = 0;
  for (int16_t s : samples) sum_of_squares += static_cast<double>(s) * s;
  if (samples.empty() || sum_of_squares == 0) return {};
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(samples.size())) / 32768.0;
  const long dbov = std::clamp(std::lround(-20.0 * std::log10(rms)), 0L, 127L);
  return {static_cast<uint8_t>(dbov), dbov < kVoiceDbov};
}

}  // namespace kest::engine
