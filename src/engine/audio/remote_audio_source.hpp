#pragma once
// The playout mixer's source for one remote audio track: decoded sound is
// pushed in as it arrives and pulled out 10 ms at a time at the mixer's
// rate, scaled by the track's volume. Sound that piles up beyond
// kMaxBufferedMs is dropped oldest first, so playout never drifts far behind.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/audio/audio_mixer.hpp"

namespace kest::engine {

class RemoteAudioSource final : public AudioMixer::Source {
 public:
  static constexpr int kMaxBufferedMs = 200;

  RemoteAudioSource(int ssrc, int sample_rate_hz, std::size_t num_channels);

  // Decoded interleaved samples, at the rate and channel count given at
  // creation; a partial last frame is ignored.
  void push(const int16_t* samples, std::size_t count);
  // 1 leaves the sound unchanged, 0 silences it; clamped to 0..10.
  void set_volume(double volume);
  std::size_t buffered_frames() const;

  AudioFrameInfo get_audio_frame_with_info(int sample_rate_hz, AudioFrame* frame) override;
  int ssrc() const override { return ssrc_; }
  int preferred_sample_rate() const override { return sample_rate_hz_; }

 private:
  const int ssrc_;
  const int sample_rate_hz_;
  const std::size_t num_channels_;
  std::atomic<float> volume_{1.0f};

  mutable std::mutex mutex_;
  std::vector<int16_t> buffer_;
};

}  // namespace kest::engine
