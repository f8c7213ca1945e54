/*
 * Connects tracks, Opus and the mixer. Sound to send arrives in on_data(), is fitted to the
 * encoder's channel count and collected into 10 ms blocks; finished packets leave through the
 * handler on the same thread. Received payloads are decoded and then handed both to the playout
 * source, which the mixer pulls from, and to the sinks. Each object registers a raw pointer to
 * itself or to a member when it is set up, and its destructor takes that pointer back before the
 * members go. Each stream's mutex guards its codec.
 */
#include "engine/audio/audio_streams.hpp"

#include <algorithm>

#include "engine/logging.hpp"

namespace kest::engine {
namespace {

constexpr const char* kAudioStreamsFile = "audio_streams.cpp";

}  // namespace

MicrophoneSource::MicrophoneSource(std::shared_ptr<MixerAudioTransport> transport, AudioOptions options)
    : transport_(std::move(transport)), options_(options) {
  transport_->add_recording_sink(this);
}

MicrophoneSource::~MicrophoneSource() { transport_->remove_recording_sink(this); }

void MicrophoneSource::on_recorded_audio(const AudioFrame& frame) {
  broadcaster_.on_data(frame.data().data(), frame.sample_rate_hz, frame.num_channels, frame.samples_per_channel);
}

std::expected<std::unique_ptr<AudioSendStream>, std::string> AudioSendStream::create(std::shared_ptr<AudioTrack> track,
                                                                                     std::size_t channels,
                                                                                     int bitrate_bps,
                                                                                     PacketHandler on_packet) {
  auto encoder = OpusAudioEncoder::create(channels, bitrate_bps);
  if (!encoder) return std::unexpected(encoder.error());
  std::unique_ptr<AudioSendStream> stream(
      new AudioSendStream(std::move(track), std::move(*encoder), std::move(on_packet)));
  // Registered last, because sound may arrive from here on and needs the encoder, handler and
  // buffer in place.
  stream->track_->add_sink(stream.get());
  return stream;
}

AudioSendStream::AudioSendStream(std::shared_ptr<AudioTrack> track, std::unique_ptr<OpusAudioEncoder> encoder,
                                 PacketHandler on_packet)
    : track_(std::move(track)), encoder_(std::move(encoder)), on_packet_(std::move(on_packet)) {
  pending_.reserve(2 * kFramesPerBlock * encoder_->channels());
}

AudioSendStream::~AudioSendStream() { track_->remove_sink(this); }

void AudioSendStream::set_bitrate(int bitrate_bps) {
  std::lock_guard lock(mutex_);
  encoder_->set_bitrate(bitrate_bps);
}

void AudioSendStream::on_data(const void* audio_data, int bits_per_sample, int sample_rate,
                              std::size_t number_of_channels, std::size_t number_of_frames) {
  if (bits_per_sample != 16 || sample_rate != kOpusSampleRate || number_of_channels == 0) {
    logging::log(LoggingSeverity::Warning, "audio_streams.cpp",
                 "AudioSendStream: dropped {} frames of {}-bit sound at {} Hz; 16-bit 48000 Hz is sent",
                 number_of_frames, bits_per_sample, sample_rate);
    return;
  }
  const auto* in = static_cast<const int16_t*>(audio_data);
  // A disabled track still goes through the loop below with zeros, so packets keep flowing and the
  // encoder's timestamps keep advancing.
  const bool silent = !track_->enabled();
  std::lock_guard lock(mutex_);
  const std::size_t channels = encoder_->channels();
  const std::size_t block = kFramesPerBlock * channels;
  // Input blocks need not match encoder blocks: 700 frames on an empty buffer encode one block of
  // 480 and leave 220 pending for the next call.
  for (std::size_t f = 0; f < number_of_frames; ++f) {
    const int16_t* frame = in + f * number_of_channels;
    for (std::size_t c = 0; c < channels; ++c) {
      int value = 0;
      if (!silent) {
        if (channels == 1) {
          for (std::size_t k = 0; k < number_of_channels; ++k) value += frame[k];
          // The cast keeps the average signed for negative sums.
          value /= static_cast<int>(number_of_channels);
        } else {
          value = frame[c % number_of_channels];
        }
      }
      pending_.push_back(static_cast<int16_t>(value));
    }
    if (pending_.size() == block) {
      // The encoder returns a packet only when it has enough blocks, so many calls give none. The
      // handler runs with mutex_ held and must not call set_bitrate() or on_data() on this stream,
      // which would deadlock.
      if (auto packet = encoder_->encode(pending_)) on_packet_(*packet);
      pending_.clear();
    }
  }
}

std::expected<std::shared_ptr<AudioReceiveStream>, std::string> AudioReceiveStream::create(
    int ssrc, std::size_t channels, std::shared_ptr<AudioMixer> mixer) {
  auto decoder = OpusAudioDecoder::create(channels);
  if (!decoder) return std::unexpected(decoder.error());
  return std::shared_ptr<AudioReceiveStream>(new AudioReceiveStream(ssrc, std::move(*decoder), std::move(mixer)));
}

AudioReceiveStream::AudioReceiveStream(int ssrc, std::unique_ptr<OpusAudioDecoder> decoder,
                                       std::shared_ptr<AudioMixer> mixer)
    : decoder_(std::move(decoder)), playout_(ssrc, kOpusSampleRate, decoder_->channels()), mixer_(std::move(mixer)) {
  mixer_->add_source(&playout_);
}

// mix() holds the mixer's lock while it pulls, so after this returns the mixer no longer touches
// playout_ and it can be destroyed.
AudioReceiveStream::~AudioReceiveStream() { mixer_->remove_source(&playout_); }

void AudioReceiveStream::on_packet(std::span<const uint8_t> payload) {
  // The decoder carries state from packet to packet, so calls must not overlap. The lock also
  // covers the sinks, which must not call on_packet() on this stream.
  std::lock_guard lock(mutex_);
  auto pcm = decoder_->decode(payload);
  if (pcm.empty()) return;
  playout_.push(pcm.data(), pcm.size());
  // push() gets the count over all channels, the sinks the count per channel: 1920 stereo samples
  // are 960 frames.
  broadcaster_.on_data(pcm.data(), kOpusSampleRate, decoder_->channels(), pcm.size() / decoder_->channels());
}

}  // namespace kest::engine
