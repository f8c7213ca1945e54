#pragma once
// One block of 16-bit interleaved PCM as the engine passes it between the
// audio device, the mixer and the codecs; storage is fixed so that a block
// can be filled on the audio thread without allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kest::engine {

class AudioFrame {
 public:
  // 10 ms of 8 channels at 96 kHz.
  static constexpr std::size_t kMaxDataSamples = 7680;

  enum class SpeechType { Normal, Plc, Cng, PlcCng, Undefined };
  enum class VadActivity { Active, Passive, Unknown };

  uint32_t timestamp = 0;
  std::size_t samples_per_channel = 0;
  int sample_rate_hz = 0;
  std::size_t num_channels = 0;
  SpeechType speech_type = SpeechType::Undefined;
  VadActivity vad_activity = VadActivity::Unknown;

  // Copies samples_per_channel * num_channels samples; a null `data` makes a
  // muted (silent) block. Blocks larger than kMaxDataSamples are cut.
  void update_frame(uint32_t timestamp, const int16_t* data, std::size_t samples_per_channel, int sample_rate_hz,
                    SpeechType speech_type, VadActivity vad_activity, std::size_t num_channels);

  // Zeroes the samples and marks the block muted; the format stays.
  void mute();
  bool muted() const { return muted_; }

  std::size_t samples() const { return samples_per_channel * num_channels; }
  // Silence while muted.
  std::span<const int16_t> data() const;
  // Marks the block unmuted; zeroes it first when it was muted.
  std::span<int16_t> mutable_data();

 private:
  bool muted_ = true;
  std::array<int16_t, kMaxDataSamples> data_{};
};

}  // namespace kest::engine
