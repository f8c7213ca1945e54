#pragma once
// The playout mixer: every 10 ms the audio device asks it for one block,
// which it makes by asking each of its sources for 10 ms at the device's
// rate and adding them up, with a limiter that keeps the sum from clipping.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_frame.hpp"

namespace kest::engine {

class AudioMixer {
 public:
  class Source {
   public:
    enum class AudioFrameInfo { Normal, Muted, Error };
    virtual ~Source() = default;
    // Fills `frame` with 10 ms at `sample_rate_hz` (sample_rate_hz / 100
    // samples per channel, any channel count). Called on the audio thread.
    virtual AudioFrameInfo get_audio_frame_with_info(int sample_rate_hz, AudioFrame* frame) = 0;
    virtual int ssrc() const = 0;
    virtual int preferred_sample_rate() const = 0;
  };

  static std::shared_ptr<AudioMixer> create();

  // False when the source is already there. The mixer does not own it: it
  // must stay alive until removed.
  bool add_source(Source* source);
  void remove_source(Source* source);
  std::size_t source_count() const;

  // Mixes 10 ms of every source into `out` at the given rate and channel
  // count; a block to which no source gave sound is muted.
  void mix(std::size_t num_channels, int sample_rate_hz, AudioFrame* out);

 private:
  AudioMixer() = default;

  mutable std::mutex mutex_;
  std::vector<Source*> sources_;
  AudioFrame source_frame_;
  std::array<int32_t, AudioFrame::kMaxDataSamples> sum_{};
  float gain_ = 1.0f;
};

}  // namespace kest::engine
