#pragma once
// The audio transport between the audio device module and the rest of the
// engine: playout is pulled from the playout mixer at the device's rate and
// channel count; each recorded 10 ms block goes to every recording sink (the
// send streams of local audio tracks).

#include <memory>
#include <mutex>

#include "engine/audio/audio_frame.hpp"
#include "engine/audio/audio_mixer.hpp"
#include "engine/audio/audio_transport.hpp"
#include "engine/audio/sink_list.hpp"

namespace kest::engine {

class AudioRecordingSink {
 public:
  virtual ~AudioRecordingSink() = default;
  // One 10 ms block of the recording, on the device's recording thread.
  virtual void on_recorded_audio(const AudioFrame& frame) = 0;
};

class MixerAudioTransport final : public AudioTransport {
 public:
  explicit MixerAudioTransport(std::shared_ptr<AudioMixer> mixer);

  // The sink must stay alive until removed.
  void add_recording_sink(AudioRecordingSink* sink);
  void remove_recording_sink(AudioRecordingSink* sink);

  int32_t recorded_data_is_available(const void* audio_samples, std::size_t samples_per_channel,
                                     std::size_t bytes_per_sample, std::size_t num_channels, uint32_t sample_rate,
                                     uint32_t total_delay_ms, int32_t clock_drift, uint32_t current_mic_level,
                                     bool key_pressed, uint32_t& new_mic_level) override;

  int32_t need_more_play_data(std::size_t samples_per_channel, std::size_t bytes_per_sample, std::size_t num_channels,
                              uint32_t sample_rate, void* audio_samples, std::size_t& samples_out,
                              int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;

 private:
  std::shared_ptr<AudioMixer> mixer_;
  AudioFrame playout_frame_;  // used by the playout thread only

  SinkList<AudioRecordingSink> sinks_;
  std::mutex recorded_mutex_;
  AudioFrame recorded_frame_;
};

}  // namespace kest::engine
