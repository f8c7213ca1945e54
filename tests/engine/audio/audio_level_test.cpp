// The level written in the audio-level header extension of sent packets.
#include <gtest/gtest.h>

#include "engine/audio/audio_level.hpp"
#include "engine/audio/tone.hpp"

namespace kest::engine::testing {
namespace {

struct LevelCase {
  const char* name;
  std::vector<int16_t> samples;
  int dbov;
  bool voice;
};

std::vector<int16_t> sine(double amplitude) {
  std::vector<int16_t> out(960);
  // 960 samples at 48 kHz hold exactly 20 cycles of 1 kHz, so the RMS is close to amplitude /
  // sqrt(2), with no partial cycle to skew it.
  Tone(1000, 48000, amplitude).fill(out.data(), out.size(), 1);
  return out;
}

std::vector<int16_t> square(int16_t amplitude) {
  std::vector<int16_t> out(960);
  // The sign flips every 24 samples, starting negative; every sample has the same magnitude, so
  // the RMS equals the amplitude.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i / 24) % 2 ? amplitude : static_cast<int16_t>(-amplitude);
  return out;
}

TEST(AudioLevel, IsTheRmsInDecibelsUnderAFullScaleSquareWave) {
  // Expected levels are positive decibels below full scale: 3277 gives 20 + 3 = 23, and amplitude
  // 1 gives 20*log10(32767), about 90.
  const LevelCase cases[] = {
      {"digital silence", std::vector<int16_t>(960, 0), 127, false},
      {"no samples", {}, 127, false},
      {"full-scale square wave", square(32767), 0, true},
      {"full-scale sine", sine(32767), 3, true},
      {"sine 20 dB down", sine(3277), 23, true},
      {"sine 60 dB down", sine(33), 63, false},
      {"one step of noise", square(1), 90, false},
  };
  for (const auto& c : cases) {
    auto level = audio_level(c.samples);
    EXPECT_EQ(level.dbov, c.dbov) << c.name;
    EXPECT_EQ(level.voice, c.voice) << c.name;
  }
}

}  // namespace
}  // namespace kest::engine::testing
