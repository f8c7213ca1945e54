#pragma once
// The level of sent sound as RFC 6464 writes it in a packet's audio-level
// header extension: 0 to 127, in decibels under the level of a full-scale
// square wave (dBov), with a flag for sound that is likely voice.

#include <cstdint>
#include <span>

namespace kest::engine {

struct AudioLevel {
  uint8_t dbov = 127;  // 127: digital silence, or quieter
  bool voice = false;
};

// The level of one packet's 16-bit samples.
AudioLevel audio_level(std::span<const int16_t> samples);

}  // namespace kest::engine
