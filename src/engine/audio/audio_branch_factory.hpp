#pragma once
// The audio kind of media for peer connections: Opus send branches fed by a
// local audio track, Opus receive branches that play a remote track through
// the playout mixer. It also joins the audio device module to the engine:
// the device plays what the mixer gives and its recording reaches the
// microphone sources made here.

#include <memory>

#include "engine/audio/audio_device_module.hpp"
#include "engine/audio/audio_mixer.hpp"
#include "engine/audio/audio_streams.hpp"
#include "engine/audio/mixer_audio_transport.hpp"
#include "engine/media_branch.hpp"

namespace kest::engine {

class AudioBranchFactory final : public MediaBranchFactory {
 public:
  // Sent unless the sender's encoding asks for another bitrate.
  static constexpr int kDefaultBitrateBps = 48000;

  // `device` may be null (no playout and no recording then).
  AudioBranchFactory(std::shared_ptr<AudioDeviceModule> device, std::shared_ptr<AudioMixer> mixer);
  ~AudioBranchFactory() override;

  MediaType kind() const override { return MediaType::Audio; }
  // Opus, stereo at 48 kHz, with in-band error correction.
  std::vector<RtpCodecCapability> codecs() const override;
  std::unique_ptr<SendBranch> create_send_branch(const RtpCodecCapability& codec) override;
  std::shared_ptr<MediaStreamTrack> create_remote_track(std::string id) override;
  std::unique_ptr<ReceiveBranch> create_receive_branch(const std::string& encoding_name,
                                                       std::shared_ptr<MediaStreamTrack> track) override;

  // A source of the device's recording, for local tracks.
  std::shared_ptr<MicrophoneSource> create_microphone_source(const AudioOptions& options);
  const std::shared_ptr<AudioMixer>& mixer() const { return mixer_; }

 private:
  std::shared_ptr<AudioDeviceModule> device_;
  std::shared_ptr<AudioMixer> mixer_;
  std::shared_ptr<MixerAudioTransport> transport_;
};

}  // namespace kest::engine
