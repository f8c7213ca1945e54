#pragma once
// Opus for the audio of the peer connection: the encoder takes 10 ms blocks
// of 48 kHz PCM and gives one packet per 20 ms; the decoder turns packets
// (or a lost one) back into 48 kHz PCM.

#include <opus.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/audio/audio_level.hpp"

namespace kest::engine {

inline constexpr int kOpusSampleRate = 48000;
inline constexpr std::size_t kOpusFramesPerPacket = kOpusSampleRate / 50;  // 20 ms
// The 10 ms blocks sound moves in between the devices, the mixer and Opus.
inline constexpr std::size_t kFramesPerBlock = kOpusSampleRate / 100;

struct OpusPacket {
  std::vector<uint8_t> payload;
  // In 48 kHz samples, counted from the encoder's first packet.
  uint32_t timestamp = 0;
  // Of the sound the packet carries, for the audio-level header extension.
  AudioLevel level;
};

class OpusAudioEncoder {
 public:
  static std::expected<std::unique_ptr<OpusAudioEncoder>, std::string> create(std::size_t channels, int bitrate_bps);
  ~OpusAudioEncoder();
  OpusAudioEncoder(const OpusAudioEncoder&) = delete;
  OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

  std::size_t channels() const { return channels_; }
  void set_bitrate(int bitrate_bps);
  // One 10 ms block (480 frames of channels() interleaved samples); every
  // second block completes a packet. Nothing while the packet fills, or when
  // the block has the wrong size or the encoder fails (logged).
  std::optional<OpusPacket> encode(std::span<const int16_t> block);

 private:
  OpusAudioEncoder(::OpusEncoder* encoder, std::size_t channels);

  ::OpusEncoder* encoder_;
  std::size_t channels_;
  std::vector<int16_t> pending_;
  uint32_t timestamp_ = 0;
};

class OpusAudioDecoder {
 public:
  static std::expected<std::unique_ptr<OpusAudioDecoder>, std::string> create(std::size_t channels);
  ~OpusAudioDecoder();
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  std::size_t channels() const { return channels_; }
  // The PCM of one packet (interleaved, 48 kHz); an empty payload stands for
  // a lost 20 ms packet and gives concealment. Empty when the packet does
  // not decode (logged).
  std::vector<int16_t> decode(std::span<const uint8_t> payload);

 private:
  OpusAudioDecoder(::OpusDecoder* decoder, std::size_t channels);

  ::OpusDecoder* decoder_;
  std::size_t channels_;
};

}  // namespace kest::engine
