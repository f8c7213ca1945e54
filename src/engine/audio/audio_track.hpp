#pragma once
// Audio sources and tracks. A source hands its sound to the sinks added to
// it (a send stream, the program's own listeners); a track is a source with
// an id in a peer connection.

#include <memory>
#include <optional>

#include "engine/audio/sink_list.hpp"
#include "engine/media_stream.hpp"

namespace kest::engine {

class AudioTrackSinkInterface {
 public:
  virtual ~AudioTrackSinkInterface() = default;
  // Interleaved PCM of `bits_per_sample` bits (16 in this engine).
  virtual void on_data(const void* audio_data, int bits_per_sample, int sample_rate, std::size_t number_of_channels,
                       std::size_t number_of_frames) = 0;
};

// Processing asked of the engine for a source. The engine has no audio
// processing of its own: the options are kept for whoever asks, and the
// sound system's own effects are switched through the audio device module.
struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> noise_suppression;
  std::optional<bool> auto_gain_control;
};

class AudioSourceInterface {
 public:
  virtual ~AudioSourceInterface() = default;
  // The sink must stay alive until removed.
  virtual void add_sink(AudioTrackSinkInterface* sink) = 0;
  virtual void remove_sink(AudioTrackSinkInterface* sink) = 0;
  virtual AudioOptions options() const { return {}; }
  // Playout volume of a received source: 1 unchanged, 0 silent, up to 10.
  virtual void set_volume(double) {}
  SourceState state() const { return SourceState::Live; }
};

// Hands every block to its sinks; safe to use from several threads.
class AudioBroadcaster {
 public:
  void add_sink(AudioTrackSinkInterface* sink) { sinks_.add(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) { sinks_.remove(sink); }
  void on_data(const int16_t* samples, int sample_rate, std::size_t channels, std::size_t frames) {
    sinks_.for_each([&](AudioTrackSinkInterface& sink) { sink.on_data(samples, 16, sample_rate, channels, frames); });
  }

 private:
  SinkList<AudioTrackSinkInterface> sinks_;
};

// A source made on this computer (the program pushes its sound into it).
class LocalAudioSource : public AudioSourceInterface {};

class AudioTrack final : public MediaStreamTrack {
 public:
  AudioTrack(std::string id, std::shared_ptr<AudioSourceInterface> source)
      : MediaStreamTrack(std::move(id)), source_(std::move(source)) {}

  std::string kind() const override { return std::string(kAudioKind); }
  const std::shared_ptr<AudioSourceInterface>& source() const { return source_; }
  void add_sink(AudioTrackSinkInterface* sink) { source_->add_sink(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) { source_->remove_sink(sink); }

 private:
  std::shared_ptr<AudioSourceInterface> source_;
};

}  // namespace kest::engine
