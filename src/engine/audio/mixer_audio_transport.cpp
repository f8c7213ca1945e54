/*
 * Answers the audio device's two calls. Recorded blocks are checked, copied into a frame and shown
 * to the recording sinks before the call returns; playout requests run the mixer into a second
 * frame and copy that to the device's buffer. The two directions use separate frames, so neither
 * waits for the other here.
 */
#include "engine/audio/mixer_audio_transport.hpp"

#include <algorithm>
#include <cstring>

namespace kest::engine {

MixerAudioTransport::MixerAudioTransport(std::shared_ptr<AudioMixer> mixer) : mixer_(std::move(mixer)) {}

void MixerAudioTransport::add_recording_sink(AudioRecordingSink* sink) { sinks_.add(sink); }

void MixerAudioTransport::remove_recording_sink(AudioRecordingSink* sink) { sinks_.remove(sink); }

int32_t MixerAudioTransport::recorded_data_is_available(const void* audio_samples, std::size_t samples_per_channel,
                                                        std::size_t bytes_per_sample, std::size_t num_channels,
                                                        uint32_t sample_rate, uint32_t, int32_t, uint32_t, bool,
                                                        uint32_t& new_mic_level) {
  new_mic_level = 0;
  // bytes_per_sample covers one sample of every channel, so 16-bit stereo has 4. Oversized blocks
  // are refused here, where update_frame() would cut them.
  if (num_channels == 0 || bytes_per_sample != num_channels * sizeof(int16_t) ||
      samples_per_channel * num_channels > AudioFrame::kMaxDataSamples)
    return -1;
  // Held until the sinks are done, since they read recorded_frame_ by reference and another block
  // would overwrite it.
  std::lock_guard lock(recorded_mutex_);
  recorded_frame_.update_frame(0, static_cast<const int16_t*>(audio_samples), samples_per_channel,
                               static_cast<int>(sample_rate), AudioFrame::SpeechType::Normal,
                               AudioFrame::VadActivity::Unknown, num_channels);
  sinks_.for_each([&](AudioRecordingSink& sink) { sink.on_recorded_audio(recorded_frame_); });
  return 0;
}

int32_t MixerAudioTransport::need_more_play_data(std::size_t samples_per_channel, std::size_t bytes_per_sample,
                                                 std::size_t num_channels, uint32_t sample_rate, void* audio_samples,
                                                 std::size_t& samples_out, int64_t* elapsed_time_ms,
                                                 int64_t* ntp_time_ms) {
  if (elapsed_time_ms != nullptr) *elapsed_time_ms = -1;
  if (ntp_time_ms != nullptr) *ntp_time_ms = -1;
  samples_out = 0;
  if (num_channels == 0 || bytes_per_sample != num_channels * sizeof(int16_t)) return -1;
  mixer_->mix(num_channels, static_cast<int>(sample_rate), &playout_frame_);
  // The device's buffer has room for samples_per_channel frames, while the mixer makes a hundredth
  // of the rate: with room for 480 at 44100 Hz, 441 are copied and reported.
  const std::size_t frames = std::min(samples_per_channel, playout_frame_.samples_per_channel);
  // data() gives zeros for a muted frame, so the device gets silence when no source had sound.
  std::memcpy(audio_samples, playout_frame_.data().data(), frames * num_channels * sizeof(int16_t));
  samples_out = frames;
  return 0;
}

}  // namespace kest::engine
