#pragma once
// The audio ends of a peer connection. A send stream listens to a local
// track's source and turns its sound into Opus packets; a receive stream
// decodes a remote track's packets into its playout-mixer source and to the
// remote track's sinks. The microphone source brings the audio device's
// recording to the tracks made from it.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_mixer.hpp"
#include "engine/audio/audio_track.hpp"
#include "engine/audio/mixer_audio_transport.hpp"
#include "engine/audio/opus_codec.hpp"
#include "engine/audio/remote_audio_source.hpp"

namespace kest::engine {

// The recording of the audio device module, as a source for local tracks.
class MicrophoneSource final : public LocalAudioSource, public AudioRecordingSink {
 public:
  // Listens to the transport's recording until destroyed.
  MicrophoneSource(std::shared_ptr<MixerAudioTransport> transport, AudioOptions options);
  ~MicrophoneSource() override;
  void add_sink(AudioTrackSinkInterface* sink) override { broadcaster_.add_sink(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) override { broadcaster_.remove_sink(sink); }
  AudioOptions options() const override { return options_; }
  void on_recorded_audio(const AudioFrame& frame) override;

 private:
  std::shared_ptr<MixerAudioTransport> transport_;
  AudioOptions options_;
  AudioBroadcaster broadcaster_;
};

class AudioSendStream final : public AudioTrackSinkInterface {
 public:
  using PacketHandler = std::function<void(const OpusPacket&)>;

  // Listens to the track's source until destroyed; packets go to `on_packet`
  // on the thread that delivers the sound. Sound of a disabled track is sent
  // as silence.
  static std::expected<std::unique_ptr<AudioSendStream>, std::string> create(std::shared_ptr<AudioTrack> track,
                                                                             std::size_t channels, int bitrate_bps,
                                                                             PacketHandler on_packet);
  ~AudioSendStream() override;

  void set_bitrate(int bitrate_bps);

  // 16-bit PCM at 48 kHz of any channel count, in blocks of any length.
  void on_data(const void* audio_data, int bits_per_sample, int sample_rate, std::size_t number_of_channels,
               std::size_t number_of_frames) override;

 private:
  AudioSendStream(std::shared_ptr<AudioTrack> track, std::unique_ptr<OpusAudioEncoder> encoder,
                  PacketHandler on_packet);

  std::shared_ptr<AudioTrack> track_;
  std::mutex mutex_;
  std::unique_ptr<OpusAudioEncoder> encoder_;
  PacketHandler on_packet_;
  std::vector<int16_t> pending_;  // encoder channels, less than 10 ms
};

class AudioReceiveStream final : public AudioSourceInterface {
 public:
  // Adds the stream's playout source to `mixer` until destroyed.
  static std::expected<std::shared_ptr<AudioReceiveStream>, std::string> create(int ssrc, std::size_t channels,
                                                                                std::shared_ptr<AudioMixer> mixer);
  ~AudioReceiveStream() override;

  // One packet's payload; empty for a packet known to be lost.
  void on_packet(std::span<const uint8_t> payload);

  void add_sink(AudioTrackSinkInterface* sink) override { broadcaster_.add_sink(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) override { broadcaster_.remove_sink(sink); }
  void set_volume(double volume) override { playout_.set_volume(volume); }

 private:
  AudioReceiveStream(int ssrc, std::unique_ptr<OpusAudioDecoder> decoder, std::shared_ptr<AudioMixer> mixer);

  std::mutex mutex_;
  std::unique_ptr<OpusAudioDecoder> decoder_;
  RemoteAudioSource playout_;
  std::shared_ptr<AudioMixer> mixer_;
  AudioBroadcaster broadcaster_;
};

}  // namespace kest::engine
