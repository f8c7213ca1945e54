/*
 * Wraps the Opus encoder and decoder behind objects that own the library's state and free it when
 * destroyed. The encoder takes 10 ms blocks and joins them until a packet is full, stamping each
 * packet with its start time and sound level. The decoder turns one payload into samples, or fills
 * in for a lost one. Both keep state between calls and take no lock, so the caller must keep calls
 * on one object from overlapping and feed them in order.
 */
#include "engine/audio/opus_codec.hpp"

#include "engine/logging.hpp"

namespace kest::engine {
namespace {

constexpr const char* kOpusCodecFile = "opus_codec.cpp";
// The largest packet Opus makes for 20 ms (RFC 6716: at most 1275 bytes a frame).
constexpr int kMaxPacketBytes = 1500;
// The longest packet Opus can carry: 120 ms.
constexpr int kMaxDecodedFrames = kOpusSampleRate / 1000 * 120;

}  // namespace

std::expected<std::unique_ptr<OpusAudioEncoder>, std::string> OpusAudioEncoder::create(std::size_t channels,
                                                                                       int bitrate_bps) {
  if (channels != 1 && channels != 2) return std::unexpected("Opus encodes one or two channels");
  int error = OPUS_OK;
  ::OpusEncoder* encoder =
      opus_encoder_create(kOpusSampleRate, static_cast<int>(channels), OPUS_APPLICATION_VOIP, &error);
  // The library reports failure through the error code, which becomes the text returned to the
  // caller.
  if (encoder == nullptr || error != OPUS_OK)
    return std::unexpected(std::string("Opus encoder: ") + opus_strerror(error));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate_bps));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  return std::unique_ptr<OpusAudioEncoder>(new OpusAudioEncoder(encoder, channels));
}

OpusAudioEncoder::OpusAudioEncoder(::OpusEncoder* encoder, std::size_t channels)
    : encoder_(encoder), channels_(channels) {
  pending_.reserve(kOpusFramesPerPacket * channels_);
}

OpusAudioEncoder::~OpusAudioEncoder() { opus_encoder_destroy(encoder_); }

void OpusAudioEncoder::set_bitrate(int bitrate_bps) { opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate_bps)); }

std::optional<OpusPacket> OpusAudioEncoder::encode(std::span<const int16_t> block) {
  if (block.size() != kFramesPerBlock * channels_) {
    logging::log(LoggingSeverity::Warning, kOpusCodecFile, "Opus encoder: a block of {} samples is not 10 ms",
                 block.size());
    return std::nullopt;
  }
  pending_.insert(pending_.end(), block.begin(), block.end());
  // The first 10 ms only wait here. In stereo, 960 samples are pending after one block and 1920
  // after the second, which completes the 20 ms packet.
  if (pending_.size() < kOpusFramesPerPacket * channels_) return std::nullopt;
  OpusPacket packet;
  packet.payload.resize(kMaxPacketBytes);
  // The timestamp is that of the packet's first frame and counts frames per channel, so mono and
  // stereo both go 0, 960, 1920.
  packet.timestamp = timestamp_;
  packet.level = audio_level(pending_);
  // Advanced before encoding, so a failed packet leaves a gap of its own length and later sound
  // keeps its place in time.
  timestamp_ += kOpusFramesPerPacket;
  const int size = opus_encode(encoder_, pending_.data(), static_cast<int>(kOpusFramesPerPacket), packet.payload.data(),
                               kMaxPacketBytes);
  // Cleared before the result is checked; samples left after a failure would be joined to the next
  // block and make the buffer longer than a packet.
  pending_.clear();
  if (size < 0) {
    logging::log(LoggingSeverity::Error, kOpusCodecFile, "Opus encoder: {}", opus_strerror(size));
    return std::nullopt;
  }
  packet.payload.resize(static_cast<std::size_t>(size));
  return packet;
}

std::expected<std::unique_ptr<OpusAudioDecoder>, std::string> OpusAudioDecoder::create(std::size_t channels) {
  if (channels != 1 && channels != 2) return std::unexpected("Opus decodes one or two channels");
  int error = OPUS_OK;
  ::OpusDecoder* decoder = opus_decoder_create(kOpusSampleRate, static_cast<int>(channels), &error);
  if (decoder == nullptr || error != OPUS_OK)
    return std::unexpected(std::string("Opus decoder: ") + opus_strerror(error));
  return std::unique_ptr<OpusAudioDecoder>(new OpusAudioDecoder(decoder, channels));
}

OpusAudioDecoder::OpusAudioDecoder(::OpusDecoder* decoder, std::size_t channels)
    : decoder_(decoder), channels_(channels) {}

OpusAudioDecoder::~OpusAudioDecoder() { opus_decoder_destroy(decoder_); }

std::vector<int16_t> OpusAudioDecoder::decode(std::span<const uint8_t> payload) {
  // The length is unknown until the packet is decoded, so there is room for the longest one, 5760
  // frames per channel, and the rest is trimmed below.
  std::vector<int16_t> pcm(static_cast<std::size_t>(kMaxDecodedFrames) * channels_);
  const bool lost = payload.empty();
  // A null payload makes Opus conceal the loss from its earlier state. It then produces as many
  // frames as it is asked for, so the request is one packet of 20 ms; the full buffer size would
  // stretch the gap to 120 ms.
  const int frames = opus_decode(decoder_, lost ? nullptr : payload.data(), static_cast<opus_int32>(payload.size()),
                                 pcm.data(), lost ? static_cast<int>(kOpusFramesPerPacket) : kMaxDecodedFrames, 0);
  if (frames < 0) {
    logging::log(LoggingSeverity::Warning, kOpusCodecFile, "Opus decoder: {}", opus_strerror(frames));
    // An empty result means failure, and the receive stream then passes nothing on.
    return {};
  }
  // Opus counts frames per channel, so 960 frames in stereo keep 1920 samples.
  pcm.resize(static_cast<std::size_t>(frames) * channels_);
  return pcm;
}

}  // namespace kest::engine
