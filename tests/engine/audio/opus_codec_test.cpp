/*
 * Runs the Opus encoder and decoder back to back without a network. Tones go in as 10 ms blocks,
 * and the decoded sound is checked by its frequency, since a lossy codec does not give the same
 * samples back. A second test covers refused channel counts, blocks and payloads, and the
 * concealment of a lost packet.
 */
#include "engine/audio/opus_codec.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/tone.hpp"

namespace kest::engine {
namespace {

TEST(OpusCodec, ATonePassesThroughWithItsFrequency) {
  struct Case {
    std::size_t channels;
    double frequency;
  };
  for (auto [channels, frequency] : {Case{1, 440}, Case{2, 1000}, Case{1, 3000}}) {
    auto encoder = OpusAudioEncoder::create(channels, 64000);
    auto decoder = OpusAudioDecoder::create(channels);
    ASSERT_TRUE(encoder && decoder);
    testing::Tone tone(frequency, kOpusSampleRate);
    std::vector<int16_t> block(480 * channels);
    std::vector<int16_t> decoded;
    uint32_t expected_timestamp = 0;
    for (int i = 0; i < 100; ++i) {
      tone.fill(block.data(), 480, channels);
      auto packet = (*encoder)->encode(block);
      // A packet takes two blocks: block 0 yields nothing, block 1 completes the first packet, and
      // 100 blocks make 50.
      ASSERT_EQ(packet.has_value(), i % 2 == 1) << "block " << i;
      if (!packet) continue;
      // Timestamps count frames per channel, whatever the channel count: 0, 960, 1920 and so on.
      EXPECT_EQ(packet->timestamp, expected_timestamp);
      expected_timestamp += kOpusFramesPerPacket;
      auto pcm = (*decoder)->decode(packet->payload);
      ASSERT_EQ(pcm.size(), kOpusFramesPerPacket * channels);
      decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // Past the codec's start-up.
    std::span<const int16_t> steady(decoded.begin() + static_cast<std::ptrdiff_t>(4800 * channels), decoded.end());
    EXPECT_NEAR(testing::measure_frequency(steady, channels, kOpusSampleRate), frequency, frequency * 0.01)
        << channels << " channels";
  }
}

TEST(OpusCodec, RefusesWhatItCannotCarry) {
  EXPECT_FALSE(OpusAudioEncoder::create(3, 32000));
  EXPECT_FALSE(OpusAudioDecoder::create(0));
  auto encoder = OpusAudioEncoder::create(2, 32000);
  ASSERT_TRUE(encoder);
  std::vector<int16_t> short_block(480);  // 10 ms of one channel, not two
  EXPECT_FALSE((*encoder)->encode(short_block));
  auto decoder = OpusAudioDecoder::create(2);
  ASSERT_TRUE(decoder);
  // An undecodable payload gives no samples, while the empty payload below, sent to the same
  // decoder, stands for a loss and gives a full packet.
  const std::vector<uint8_t> garbage{0xff, 0xff, 0xff};
  EXPECT_TRUE((*decoder)->decode(garbage).empty());
  // A lost packet is concealed with 20 ms of sound.
  EXPECT_EQ((*decoder)->decode({}).size(), kOpusFramesPerPacket * 2);
}

}  // namespace
}  // namespace kest::engine
