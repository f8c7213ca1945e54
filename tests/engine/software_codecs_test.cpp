/*
 * Sends a picture of one colour through the software encoders and decoders and checks its size and
 * colour at the end. One collector serves both halves: the encoded images it gathers are fed to
 * the decoder, whose pictures it gathers in turn. A VP9 profile 1 stream comes from libvpx
 * directly and joins at the decoding half. The other tests cover the factories' format lists,
 * format matching and the reuse of picture buffers.
 */
#include "engine/codec/software_codecs.hpp"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdlib>
#include <cstring>

namespace kest::engine {
namespace {

// Images and frames are stored as copies in order of arrival. An image's bytes sit behind a shared
// pointer, so the stored copy keeps them alive until they are decoded.
struct Collector : EncodedImageCallback, DecodedImageCallback {
  std::vector<EncodedImage> encoded;
  std::vector<VideoFrame> decoded;
  Result on_encoded_image(const EncodedImage& image, const CodecSpecificInfo*) override {
    encoded.push_back(image);
    return {};
  }
  void on_decoded(const VideoFrame& frame) override { decoded.push_back(frame); }
};

// The test picture is 160x96 in one colour: Y 160, U 60, V 200.
void expect_the_test_picture(const Collector& collector) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the tests call it as
  // their last step.
  ASSERT_FALSE(collector.decoded.empty());
  auto out = collector.decoded.back().buffer->to_i420();
  EXPECT_EQ(out->width(), 160);
  EXPECT_EQ(out->height(), 96);
  // 96 * 160 / 2 + 80 is 7760: row 48, column 80, the middle of the picture when the stride equals
  // the width. The codecs are lossy, hence the margin of 6.
  EXPECT_NEAR(out->data_y()[96 * 160 / 2 + 80], 160, 6);
  EXPECT_NEAR(out->data_u()[10], 60, 6);
  EXPECT_NEAR(out->data_v()[10], 200, 6);
}

class SoftwareCodecTest : public testing::TestWithParam<const char*> {};

// Each codec carries a plain colour picture through encode and decode; the
// decoded picture keeps its size and colour.
TEST_P(SoftwareCodecTest, RoundTripKeepsThePicture) {
  Environment env;
  SoftwareVideoEncoderFactory encoders;
  SoftwareVideoDecoderFactory decoders;
  SdpVideoFormat format(GetParam());
  // The bare name carries no profile or packetization mode, so the first listed H264 format stands
  // in for it.
  if (format.name == "H264") format = h264_formats()[0];
  auto encoder = encoders.create(env, format);
  auto decoder = decoders.create(env, format);
  ASSERT_TRUE(encoder && decoder);
  Collector collector;
  VideoCodec codec;
  codec.codec_type = codec_type_from_name(format.name);
  codec.width = 160;
  codec.height = 96;
  ASSERT_EQ(encoder->init_encode(codec, {}), kVideoCodecOk);
  encoder->register_encode_complete_callback(&collector);
  ASSERT_TRUE(decoder->configure({}));
  decoder->register_decode_complete_callback(&collector);

  auto picture = I420Buffer::create(160, 96);
  picture->fill(160, 60, 200);
  std::vector<VideoFrameType> key{VideoFrameType::Key};
  for (int i = 0; i < 5; ++i) {
    // The two clocks advance together: 33,000 microseconds and 3000 ticks of the 90 kHz RTP clock
    // are both about a thirtieth of a second.
    VideoFrame frame{picture, i * 33'000, static_cast<uint32_t>(i * 3000)};
    // Only the first frame asks for a key frame, which the decoder needs to start; null leaves the
    // type to the encoder.
    ASSERT_EQ(encoder->encode(frame, i == 0 ? &key : nullptr), kVideoCodecOk);
  }
  // The images are read without any wait, so the encoder must have called back by the time encode
  // returns. One image per frame is not demanded.
  ASSERT_FALSE(collector.encoded.empty());
  EXPECT_EQ(collector.encoded.front().frame_type, VideoFrameType::Key);
  for (const auto& image : collector.encoded) ASSERT_EQ(decoder->decode(image, 0), kVideoCodecOk);
  expect_the_test_picture(collector);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoftwareCodecTest, testing::Values("VP8", "VP9", "H264", "AV1"));

// VP9 profile 1 (4:4:4 here), which no encoder of ours makes: libvpx itself
// encodes the stream, our profile-1 decoder gives it as I420 in its colour.
TEST(SoftwareCodecTest, Vp9Profile1IsDecodedToI420) {
  SoftwareVideoDecoderFactory decoders;
  SdpVideoFormat profile1("VP9", {{"profile-id", "1"}});
  ASSERT_TRUE(profile1.is_codec_in_list(decoders.get_supported_formats()));

  vpx_codec_enc_cfg_t cfg;
  ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
  cfg.g_w = 160;
  cfg.g_h = 96;
  cfg.g_profile = 1;
  // With no lag libvpx gives out each frame's packet at once. Otherwise it could hold frames back
  // until a flush, which the loop below does not make.
  cfg.g_lag_in_frames = 0;
  vpx_codec_ctx_t ctx;
  ASSERT_EQ(vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
  vpx_image_t* picture = vpx_img_alloc(nullptr, VPX_IMG_FMT_I444, 160, 96, 16);
  ASSERT_TRUE(picture);
  // In 4:4:4 the chroma planes are as large as the luma plane, so each gets 96 rows of 160 bytes.
  // Filling goes row by row because a stride may be wider than the picture.
  for (int plane = 0; plane < 3; ++plane)
    for (int row = 0; row < 96; ++row)
      std::memset(picture->planes[plane] + row * picture->stride[plane], plane == 0 ? 160 : plane == 1 ? 60 : 200, 160);
  Collector collector;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vpx_codec_encode(&ctx, picture, i, 1, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME), VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    // One encode call can give several packets; the iterator starts at null and the loop runs
    // until none is left.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&ctx, &iter)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      EncodedImage image;
      auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
      // The packet's memory belongs to libvpx and may be reused by the next call on the context,
      // so the bytes are copied out.
      image.data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + packet->data.frame.sz);
      collector.encoded.push_back(image);
    }
  }
  vpx_img_free(picture);
  vpx_codec_destroy(&ctx);

  Environment env;
  auto decoder = decoders.create(env, profile1);
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->configure({}));
  decoder->register_decode_complete_callback(&collector);
  ASSERT_FALSE(collector.encoded.empty());
  for (const auto& image : collector.encoded) ASSERT_EQ(decoder->decode(image, 0), kVideoCodecOk);
  expect_the_test_picture(collector);
}

TEST(SoftwareCodecFactoryTest, ListsFormatsInOrderAndRefusesUnknownCodecs) {
  Environment env;
  SoftwareVideoEncoderFactory encoders;
  auto formats = encoders.get_supported_formats();
  // The count and the places 0, 1, 7 and 8 are pinned, so adding or moving a format means changing
  // these numbers.
  ASSERT_EQ(formats.size(), 9u);
  EXPECT_EQ(formats.front().name, "VP8");
  EXPECT_EQ(formats[1].name, "H264");
  EXPECT_EQ(formats[7].name, "AV1");
  EXPECT_EQ(formats.back().name, "VP9");
  EXPECT_EQ(encoders.create(env, SdpVideoFormat("H265")), nullptr);
  // Codec names match in any letter case. L1T3 has one spatial layer and three temporal ones,
  // which VP8 can do; L3T3 asks for three spatial layers, which it cannot.
  EXPECT_TRUE(encoders.query_codec_support(SdpVideoFormat("vp8"), "L1T3").is_supported);
  EXPECT_FALSE(encoders.query_codec_support(SdpVideoFormat("VP8"), "L3T3").is_supported);

  SoftwareVideoDecoderFactory decoders;
  EXPECT_NE(decoders.create(env, SdpVideoFormat("vp8")), nullptr);
  EXPECT_EQ(decoders.create(env, SdpVideoFormat("H265")), nullptr);
  EXPECT_FALSE(decoders.query_codec_support(SdpVideoFormat("VP8"), true).is_supported);
  EXPECT_TRUE(decoders.query_codec_support(SdpVideoFormat("VP8"), false).is_supported);
}

TEST(SdpVideoFormatTest, SameCodecLooksAtProfileAndPacketizationMode) {
  auto h264 = h264_formats();
  EXPECT_TRUE(h264[0].is_same_codec(h264[0]));
  EXPECT_FALSE(h264[0].is_same_codec(h264[1]));  // packetization mode 1 vs 0
  EXPECT_FALSE(h264[0].is_same_codec(h264[2]));  // another profile
  SdpVideoFormat wanted("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}});
  auto match = fuzzy_match_sdp_video_format(h264, wanted);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->parameters.at("profile-level-id"), "42e01f");
  // The list holds no VP8, and even a fuzzy match does not cross from one codec to another.
  EXPECT_FALSE(fuzzy_match_sdp_video_format(h264, SdpVideoFormat("VP8")));
}

// A decoder's pictures come from a pool: a picture someone still holds is
// never written again, one let go is written with the next picture of its
// size, and the pool keeps no more buffers than its limit.
TEST(I420BufferPoolTest, WritesABufferAgainOnlyOnceNobodyHoldsIt) {
  // 4096 bytes, enough for the largest plane copied here (64 x 32 = 2048), and the same bytes
  // serve as Y, U and V. Each copy refills them, so an earlier picture keeps its value only if the
  // pool really copied it.
  std::vector<uint8_t> planes(64 * 32 * 2, 0);
  auto copy = [&](I420BufferPool& pool, uint8_t value, int width = 64, int height = 32) {
    std::fill(planes.begin(), planes.end(), value);
    return pool.copy(planes.data(), width, planes.data(), (width + 1) / 2, planes.data(), (width + 1) / 2, width,
                     height);
  };
  I420BufferPool pool(2);
  auto held = copy(pool, 10);
  const uint8_t* held_bytes = held->data_y();
  auto first = copy(pool, 20);
  EXPECT_NE(first->data_y(), held_bytes);
  // Kept to compare addresses after the picture is let go; it is not read through.
  const uint8_t* first_bytes = first->data_y();
  // Drops the test's only hold on this picture, which frees its buffer for the next copy of the
  // same size.
  first.reset();
  auto again = copy(pool, 30);
  EXPECT_EQ(again->data_y(), first_bytes) << "let go, then written again";
  EXPECT_EQ(again->data_y()[5], 30);
  EXPECT_EQ(held->data_y()[5], 10);
  EXPECT_EQ(held->data_v()[5], 10);

  // Past the limit, while both kept buffers are held, a buffer is made for
  // the one picture; another size is its own.
  auto extra = copy(pool, 40);
  EXPECT_NE(extra->data_y(), held_bytes);
  EXPECT_NE(extra->data_y(), first_bytes);
  auto small = copy(pool, 50, 16, 8);
  EXPECT_EQ(small->width(), 16);
  // The chroma of a 16 x 8 picture is 8 x 4, so index 3 lies in its first row.
  EXPECT_EQ(small->data_u()[3], 50);
  // Read again after the later copies: neither the extra picture nor the small one may have
  // written into a held buffer.
  EXPECT_EQ(held->data_y()[5], 10);
  EXPECT_EQ(again->data_y()[5], 30);
}

}  // namespace
}  // namespace kest::engine
