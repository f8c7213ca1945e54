#pragma once
// What an audio device module talks to: it hands over every 10 ms of
// recorded sound and asks for every 10 ms of sound to play.

#include <cstddef>
#include <cstdint>

namespace kest::engine {

class AudioTransport {
 public:
  virtual ~AudioTransport() = default;

  // One 10 ms block of recorded 16-bit interleaved PCM (sample_rate / 100
  // samples per channel). Answers 0 when taken. `new_mic_level` may be set to
  // ask the device for another microphone level (0 keeps it).
  virtual int32_t recorded_data_is_available(const void* audio_samples, std::size_t samples_per_channel,
                                             std::size_t bytes_per_sample, std::size_t num_channels,
                                             uint32_t sample_rate, uint32_t total_delay_ms, int32_t clock_drift,
                                             uint32_t current_mic_level, bool key_pressed, uint32_t& new_mic_level) = 0;

  // Fills `audio_samples` with 10 ms of 16-bit interleaved PCM to play
  // (samples_per_channel frames of num_channels) and sets `samples_out` to
  // the number of frames written. elapsed_time_ms and ntp_time_ms are set to
  // -1 when unknown. Answers 0 on success.
  virtual int32_t need_more_play_data(std::size_t samples_per_channel, std::size_t bytes_per_sample,
                                      std::size_t num_channels, uint32_t sample_rate, void* audio_samples,
                                      std::size_t& samples_out, int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;
};

}  // namespace kest::engine
