// Video frames through RTP payloads and back byte for byte, whatever their
// body holds; lost and malformed packets drop the frame; payload descriptors
// of other senders are read.
#include "engine/video/rtp_video_packets.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kest::engine::rtp_video {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Ciphertext-like body for H.264: no zero pair, so no start code inside.
Bytes escaped_noise(std::size_t size, std::uint8_t seed) {
  Bytes bytes = noise(size, seed);
  for (auto& b : bytes)
    if (b == 0) b = 0x40;
  return bytes;
}

const Bytes kCode4{0, 0, 0, 1};
const Bytes kSps{0x67, 0x42, 0xe0, 0x1f, 0xda, 0x02};
const Bytes kPps{0x68, 0xce, 0x3c, 0x80};

struct RoundTrip {
  const char* name;
  Codec codec;
  Bytes frame;
  bool key_frame;
  Bytes expected;  // what the receiver rebuilds; empty: the frame itself
};

std::vector<RoundTrip> round_trips() {
  // An encrypted-looking IDR: clear NAL header and slice byte, then
  // ciphertext, IV length 12 and key index 0 as the very last byte.
  const Bytes idr = concat({{0x65, 0x88}, escaped_noise(3000, 3), {0x0c, 0x00}});
  const Bytes slice = concat({{0x41, 0x9a}, escaped_noise(200, 4), {0x0c, 0x00}});
  return {
      {"Vp8KeyInOnePacket", Codec::Vp8, concat({{0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a}, noise(100, 1)}), true, {}},
      {"Vp8DeltaFragmented", Codec::Vp8, concat({{0x31, 0x01, 0x00}, noise(5000, 2)}), false, {}},
      {"Vp9KeyFragmented", Codec::Vp9, noise(4000, 5), true, {}},
      {"Vp9DeltaInOnePacket", Codec::Vp9, noise(300, 6), false, {}},
      {"H264KeyWithParameterSetsEndingInZero",
       Codec::H264,
       concat({kCode4, kSps, kCode4, kPps, kCode4, idr}),
       true,
       {}},
      {"H264DeltaEndingInZero", Codec::H264, concat({kCode4, slice}), false, {}},
      {"H264ThreeByteStartCodesWidened", Codec::H264, concat({{0, 0, 1}, kSps, {0, 0, 1}, slice}), false,
       concat({kCode4, kSps, kCode4, slice})},
  };
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, TheReceiverRebuildsTheFrameExactly) {
  const auto& c = GetParam();
  constexpr std::size_t kMaxPayload = 1172;
  auto payloads = packetize(c.codec, c.frame, c.key_frame, 0x1234, kMaxPayload);
  ASSERT_FALSE(payloads.empty());
  Reassembler reassembler(c.codec);
  std::optional<Frame> out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_LE(payloads[i].size(), kMaxPayload);
    ASSERT_FALSE(out) << "a frame came out before its last packet";
    out = reassembler.push({static_cast<std::uint16_t>(65530 + i), 3000, i + 1 == payloads.size(), payloads[i]});
  }
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes, c.expected.empty() ? c.frame : c.expected);
  EXPECT_EQ(out->key_frame, c.key_frame);
  EXPECT_EQ(out->timestamp, 3000u);
  EXPECT_FALSE(reassembler.take_loss());
}

INSTANTIATE_TEST_SUITE_P(Frames, RoundTripTest, ::testing::ValuesIn(round_trips()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reassembler, ALostPacketDropsItsFrameAndTheNextFrameComesThrough) {
  for (Codec codec : {Codec::Vp8, Codec::Vp9, Codec::H264}) {
    SCOPED_TRACE(static_cast<int>(codec));
    const Bytes frame =
        codec == Codec::H264 ? concat({kCode4, {0x65}, escaped_noise(4000, 7)}) : concat({{0x10}, noise(4000, 7)});
    const auto payloads = packetize(codec, frame, true, 1, 1000);
    ASSERT_GE(payloads.size(), 3u);
    Reassembler reassembler(codec);
    std::uint16_t seq = 0;
    for (std::size_t i = 0; i < payloads.size(); ++i, ++seq) {
      if (i == 1) continue;  // lost
      EXPECT_FALSE(reassembler.push({seq, 90, i + 1 == payloads.size(), payloads[i]}));
    }
    EXPECT_TRUE(reassembler.take_loss());
    std::optional<Frame> out;
    for (std::size_t i = 0; i < payloads.size(); ++i, ++seq)
      out = reassembler.push({seq, 180, i + 1 == payloads.size(), payloads[i]});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes, frame);
    EXPECT_FALSE(reassembler.take_loss());
  }
}

struct Foreign {
  const char* name;
  Codec codec;
  std::vector<Bytes> payloads;    // one frame, in order
  std::optional<Bytes> expected;  // none: dropped as malformed
  bool key_frame = false;
};

TEST(Reassembler, ReadsTheDescriptorsAndAggregatesOfOtherSenders) {
  const std::vector<Foreign> cases = {
      // X; I with a 7-bit id, L, T: four descriptor bytes after the first.
      {"Vp8AllExtensions",
       Codec::Vp8,
       {{0x90, 0xe0, 0x05, 0x11, 0x40, 0x10, 0xaa}, {0x80, 0xe0, 0x05, 0x11, 0x40, 0xbb}},
       Bytes{0x10, 0xaa, 0xbb},
       true},
      // Non-flexible: I (15-bit), L with TL0PICIDX, V with one layer's size and one group of one reference.
      {"Vp9NonFlexibleWithScalability",
       Codec::Vp9,
       {{0xaa, 0x81, 0x02, 0x00, 0x07, 0x18, 0x01, 0x40, 0x00, 0xf0, 0x01, 0x04, 0x02, 0xcc},
        {0xa4, 0x81, 0x02, 0x00, 0x07, 0xdd}},
       Bytes{0xcc, 0xdd},
       true},
      // Flexible, predicted, two reference differences.
      {"Vp9FlexibleTwoReferences", Codec::Vp9, {{0xfc, 0x05, 0x00, 0x03, 0x04, 0xee}}, Bytes{0xee}, false},
      {"H264StapAThenFuA",
       Codec::H264,
       {{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x68}, {0x7c, 0x85, 0x11}, {0x7c, 0x45, 0x22}},
       concat({kCode4, {0x67, 0x42}, kCode4, {0x68}, kCode4, {0x65, 0x11, 0x22}}),
       true},
      {"H264StapAPastItsEnd", Codec::H264, {{0x78, 0x00, 0x09, 0x67}}, std::nullopt},
      {"H264FragmentWithoutStart", Codec::H264, {{0x41, 0x9a}, {0x7c, 0x45, 0x22}}, std::nullopt},
      {"Vp8DescriptorCut", Codec::Vp8, {{0x90, 0x80}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler reassembler(c.codec);
    std::optional<Frame> out;
    for (std::size_t i = 0; i < c.payloads.size(); ++i)
      out = reassembler.push({static_cast<std::uint16_t>(i), 7, i + 1 == c.payloads.size(), c.payloads[i]});
    if (!c.expected) {
      EXPECT_FALSE(out);
      EXPECT_TRUE(reassembler.take_loss());
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes, *c.expected);
    EXPECT_EQ(out->key_frame, c.key_frame);
  }
}

}  // namespace
}  // namespace kest::engine::rtp_video
