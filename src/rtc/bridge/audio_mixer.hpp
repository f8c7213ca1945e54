#pragma once
// The process-wide playout mixer and the program's own sources in it. Every
// peer connection factory hands this one mixer to the engine, so remote
// participants' sound and what the program adds (a film's sound) are mixed
// and played together. One process-wide lock guards the mixer, the list of
// added sources and the playout device; no call that waits for an engine
// thread is made under it.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/audio/audio_device_module.hpp"
#include "engine/audio/audio_frame.hpp"
#include "engine/audio/audio_mixer.hpp"

namespace kest::rtc::bridge {

// The typed side's source of playout sound. Called on the engine's audio
// thread; `ssrc` also under the process-wide lock, so it must not call back
// into this module.
class AudioMixerSourceWrapper {
 public:
  virtual ~AudioMixerSourceWrapper() = default;
  // Fills `frame` (through update_audio_frame) with 10 ms at the rate; answers
  // 0 normal, 1 muted, anything else an error.
  virtual std::int32_t get_audio_frame_with_info(std::int32_t sample_rate_hz, engine::AudioFrame& frame) = 0;
  virtual std::int32_t ssrc() const = 0;
  virtual std::int32_t preferred_sample_rate() const = 0;
};

// The engine's view of one wrapper, which it owns.
class AudioMixerSource final : public engine::AudioMixer::Source {
 public:
  explicit AudioMixerSource(std::unique_ptr<AudioMixerSourceWrapper> wrapper) : wrapper_(std::move(wrapper)) {}

  AudioFrameInfo get_audio_frame_with_info(int sample_rate_hz, engine::AudioFrame* frame) override;
  int ssrc() const override { return wrapper_->ssrc(); }
  int preferred_sample_rate() const override { return wrapper_->preferred_sample_rate(); }

 private:
  std::unique_ptr<AudioMixerSourceWrapper> wrapper_;
};

// The mixer, made on first use and kept for the life of the process.
std::shared_ptr<engine::AudioMixer> playout_mixer();

void add_mixer_source(std::unique_ptr<AudioMixerSourceWrapper> wrapper);
// Removes (and releases) the first source added with this ssrc, if any.
void remove_mixer_source(std::int32_t ssrc);
// Starts playout on the playout device when it exists and is not playing.
void ensure_mixer_playout();

// The audio device of the live factory; set when a factory is built. Clearing
// forgets the device only when it is still the one given.
void set_playout_device(const std::shared_ptr<engine::AudioDeviceModule>& device);
void clear_playout_device(const engine::AudioDeviceModule* device);

// Fills a playout frame: normal speech, voice activity unknown.
void update_audio_frame(engine::AudioFrame& frame, std::uint32_t timestamp, std::span<const std::int16_t> samples,
                        std::size_t samples_per_channel, std::int32_t sample_rate_hz, std::size_t num_channels);

}  // namespace kest::rtc::bridge
