/*
 * Holds one block's format together with its samples and keeps the two in step, so that every
 * reader sees samples_per_channel * num_channels samples. A muted block reads as silence from a
 * shared zero array.
 */
#include "engine/audio/audio_frame.hpp"

#include <algorithm>

namespace kest::engine {

void AudioFrame::update_frame(uint32_t timestamp_in, const int16_t* data, std::size_t samples_per_channel_in,
                              int sample_rate_hz_in, SpeechType speech_type_in, VadActivity vad_activity_in,
                              std::size_t num_channels_in) {
  timestamp = timestamp_in;
  sample_rate_hz = sample_rate_hz_in;
  speech_type = speech_type_in;
  vad_activity = vad_activity_in;
  num_channels = num_channels_in;
  // Cuts whole frames, so the channels stay aligned: 5000 samples of 2 channels become 3840 each.
  // Zero channels would otherwise divide by zero, and give an empty block instead.
  samples_per_channel = num_channels_in == 0 ? 0 : std::min(samples_per_channel_in, kMaxDataSamples / num_channels_in);
  if (data == nullptr) {
    mute();
    return;
  }
  std::copy_n(data, samples(), data_.begin());
  muted_ = false;
}

void AudioFrame::mute() {
  std::fill_n(data_.begin(), samples(), int16_t{0});
  muted_ = true;
}

std::span<const int16_t> AudioFrame::data() const {
  static constexpr std::array<int16_t, kMaxDataSamples> kSilence{};
  return {muted_ ? kSilence.data() : data_.data(), samples()};
}

std::span<int16_t> AudioFrame::mutable_data() {
  // The format fields are public and may have grown since mute(), so the zeroing is repeated for
  // the present size.
  if (muted_) std::fill_n(data_.begin(), samples(), int16_t{0});
  muted_ = false;
  return {data_.data(), samples()};
}

}  // namespace kest::engine
