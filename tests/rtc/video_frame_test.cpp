/*
 * Exercises the typed buffers and frames together with the engine types they wrap. Plane layout
 * and scaling are checked on the pixels themselves; the crossing to the engine and back is checked
 * by comparing buffer pointers and plane addresses, so a hidden copy would fail. The metadata test
 * first runs an encoded image through a PacketTrailerHandler, then converts a decoded frame with
 * the same RTP timestamp. The last test feeds in values that must end the process with a given
 * message.
 */
#include "rtc/video_frame.hpp"

#include <gtest/gtest.h>

#include "engine/video/transformable_video_frame.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An engine-specific buffer whose conversion gives limited-range red.
class RedNative final : public engine::VideoFrameBuffer {
 public:
  engine::VideoFrameBufferType type() const override { return engine::VideoFrameBufferType::Native; }
  int width() const override { return 2; }
  int height() const override { return 2; }
  std::shared_ptr<engine::I420Buffer> to_i420() override {
    auto buffer = engine::I420Buffer::create(2, 2);
    // Y 81, U 90, V 240 gives R = 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254, while green
    // and blue land near 0. The packing test below relies on this.
    buffer->fill(81, 90, 240);
    return buffer;
  }
};

TEST(I420Buffer, NewBuffersHaveTightStridesAndPlanes) {
  const auto [sy, su, sv] = I420Buffer::create(640, 360).strides();
  EXPECT_EQ(sy, 640u);
  EXPECT_EQ(su, 320u);
  EXPECT_EQ(sv, 320u);
  // Chroma rounds up on odd sizes: 5x3 luma is 15 bytes, and each chroma plane is 3x2, so 6 bytes.
  I420Buffer odd = I420Buffer::create(5, 3);
  EXPECT_EQ(odd.strides(), std::make_tuple(5u, 3u, 3u));
  const auto [y, u, v] = odd.data_mut();
  EXPECT_EQ(y.size(), 15u);
  EXPECT_EQ(u.size(), 6u);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(odd.to_string(), "I420Buffer { width: 5, height: 3 }");
}

TEST(I420Buffer, WideStridesAreKeptAndCopiedTight) {
  // A 3x2 picture whose rows are padded to 8 luma bytes and 4 chroma bytes; its chroma planes are
  // 2x1.
  I420Buffer wide = I420Buffer::with_strides(3, 2, 8, 4, 4);
  EXPECT_EQ(wide.strides(), std::make_tuple(8u, 4u, 4u));
  auto [y, u, v] = wide.data_mut();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(y.data()) % 64, 0u);
  // Each luma byte holds its own offset, padding included, so a copied value tells where it was
  // read from.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i);
  std::fill(u.begin(), u.end(), 7);
  std::fill(v.begin(), v.end(), 9);

  const I420Buffer copy = wide.to_i420();
  EXPECT_EQ(copy.strides(), std::make_tuple(3u, 2u, 2u));
  const auto [cy, cu, cv] = copy.data();
  // Row 0 is offsets 0 to 2 and row 1 starts at offset 8. A 3 here would mean that padding was
  // copied as picture.
  EXPECT_EQ(Bytes(cy.begin(), cy.end()), (Bytes{0, 1, 2, 8, 9, 10}));
  EXPECT_EQ(Bytes(cu.begin(), cu.end()), (Bytes{7, 7}));
  EXPECT_EQ(Bytes(cv.begin(), cv.end()), (Bytes{9, 9}));

  // The engine only holds tight buffers: a wide one is handed over as a copy.
  const auto engine = std::static_pointer_cast<engine::I420Buffer>(wide.engine_buffer());
  EXPECT_EQ(engine->stride_y(), 3);
  // Offset 3 is the start of row 1 in the tight copy, so it must hold the 8 that began row 1 of
  // the wide buffer.
  EXPECT_EQ(engine->data_y()[3], 8);
}

TEST(I420Buffer, ScaleMakesANewBufferOfTheSize) {
  const I420Buffer black = I420Buffer::black(64, 32);
  const I420Buffer scaled = black.scale(16, 8);
  EXPECT_EQ(scaled.width(), 16u);
  EXPECT_EQ(scaled.height(), 8u);
  const auto [y, u, v] = scaled.data();
  // Black is zero luma with both chroma planes at the neutral 128; scaling a flat picture must
  // leave these values exact.
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(u[0], 128);
  EXPECT_EQ(v[0], 128);
  EXPECT_EQ(black.width(), 64u);
}

// Shrinking by more than two averages every source pixel, at any ratio and
// size: a pattern of single-pixel squares turns to an even grey (sampling
// would keep some of its light and dark), and a picture's halves stay where
// they were.
TEST(I420Buffer, ShrinkingAveragesEverySourcePixel) {
  struct Case {
    std::uint32_t width, height, to_width, to_height;
  };
  // The ratios are about 2.7, 6.4 and 4.3, none of them whole, then exactly 4. The third source
  // also has odd sides, so its chroma planes are rounded up.
  for (const Case c : {Case{1920, 1080, 700, 390}, Case{1920, 1080, 300, 168}, Case{641, 361, 150, 84},
                       Case{64, 32, 16, 8}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.to_width << "x" << c.to_height);
    I420Buffer squares = I420Buffer::create(c.width, c.height);
    I420Buffer halves = I420Buffer::create(c.width, c.height);
    // Turns each offset back into a column and row through the stride, and passes the stride as
    // the width. That holds because create() makes tight planes. Chroma gets the pattern at its
    // own resolution, so it is tested as strictly as luma.
    const auto fill = [](I420Buffer& buffer, auto value) {
      const auto [y, u, v] = buffer.data_mut();
      const auto [sy, su, sv] = buffer.strides();
      for (std::size_t i = 0; i < y.size(); ++i) y[i] = value(i % sy, i / sy, sy);
      for (std::size_t i = 0; i < u.size(); ++i) u[i] = v[i] = value(i % su, i / su, su);
    };
    // Equal numbers of 16 and 235 average 125.5, hence the 125 plus or minus 14 below; a picked
    // single pixel would be 110 away.
    fill(squares, [](std::size_t x, std::size_t y, std::size_t) -> std::uint8_t { return (x + y) % 2 ? 235 : 16; });
    fill(halves, [](std::size_t x, std::size_t, std::size_t width) -> std::uint8_t { return x < width / 2 ? 200 : 40; });

    const I420Buffer grey = squares.scale(c.to_width, c.to_height);
    const auto [y, u, v] = grey.data();
    // With no padding in the result, the loops below see picture bytes alone and can index rows by
    // the target width.
    ASSERT_EQ(y.size(), std::size_t{c.to_width} * c.to_height);
    for (const auto plane : {y, u, v})
      for (const std::uint8_t value : plane) ASSERT_NEAR(value, 125, 14);

    const I420Buffer shrunk = halves.scale(c.to_width, c.to_height);
    const auto [hy, hu, hv] = shrunk.data();
    for (std::uint32_t row = 0; row < c.to_height; ++row) {
      // A quarter and three quarters across are far from the edge in the middle, where the two
      // levels mix. At width 700 these are columns 175 and 525, with the edge at 350. Averaging
      // equal values must return them exactly.
      EXPECT_EQ(hy[row * c.to_width + c.to_width / 4], 200);
      EXPECT_EQ(hy[row * c.to_width + c.to_width * 3 / 4], 40);
    }
  }
}

TEST(VideoFrame, CrossesToTheEngineAndBackWithoutCopies) {
  VideoFrame local;
  local.rotation = VideoRotation::R90;
  local.timestamp_us = 77;
  local.buffer = std::make_unique<I420Buffer>(I420Buffer::create(4, 2));
  const engine::VideoFrame engine = to_engine_frame(local);
  EXPECT_EQ(engine.rotation, engine::VideoRotation::R90);
  EXPECT_EQ(engine.timestamp_us, 77);
  EXPECT_EQ(engine.buffer, local.buffer->engine_buffer());  // the same engine buffer

  // Copying the engine frame shares its buffer, so the new rotation belongs to this frame alone
  // while the pixels stay common to both.
  engine::VideoFrame remote = engine;
  remote.rotation = engine::VideoRotation::R270;
  // Without a handler there is nowhere to take metadata from, so the field stays empty.
  const VideoFrame typed = from_engine_frame(remote, nullptr);
  EXPECT_EQ(typed.rotation, VideoRotation::R270);
  EXPECT_FALSE(typed.frame_metadata.has_value());
  ASSERT_NE(typed.buffer->as<I420Buffer>(), nullptr);
  EXPECT_EQ(typed.buffer->as<NativeBuffer>(), nullptr);
  EXPECT_EQ(typed.buffer->engine_buffer(), engine.buffer);
  // Equal plane addresses show that the pixels themselves are shared, beyond the wrapper holding
  // the same engine buffer.
  EXPECT_EQ(std::get<0>(typed.buffer->as<I420Buffer>()->data()).data(),
            std::get<0>(local.buffer->as<I420Buffer>()->data()).data());
}

TEST(VideoFrame, NativeBuffersConvertBeforePacking) {
  // The wrapper is chosen by what the engine buffer reports as its type, here Native, so the I420
  // conversion waits until pixels are needed.
  const auto native = typed_buffer(std::make_shared<RedNative>());
  ASSERT_NE(native->as<NativeBuffer>(), nullptr);
  EXPECT_EQ(native->buffer_type(), VideoBufferType::Native);
  EXPECT_EQ(native->to_string(), "NativeBuffer { width: 2, height: 2 }");
  Bytes dst(16);
  // Two pixels of 4 bytes make the stride 8, and two rows fill the 16 bytes. The format name reads
  // from the high byte of a little-endian word, so memory holds A, R, G, B.
  native->to_argb(VideoFormatType::BGRA, dst, 8, 2, 2);
  EXPECT_EQ(dst[0], 255);  // A
  EXPECT_GE(dst[1], 240);  // R
  EXPECT_LE(dst[3], 15);   // B
}

TEST(VideoFrame, TakesTrailerMetadataAndReportsStageTwo) {
  bridge::PacketTrailerHandler handler(bridge::TrailerDirection::Receive);
  std::vector<bridge::FrameTiming> timings;
  handler.set_subscribe_timing_observer([&](const bridge::FrameTiming& t) { timings.push_back(t); });
  engine::EncodedImage image;
  image.data = std::make_shared<const Bytes>(bridge::build_trailer_payload(0, 5, {}));
  image.rtp_timestamp = 90;
  handler.frame_transformer()->transform(std::make_unique<engine::TransformableVideoFrame>(
      image, 1, 96, engine::TransformableFrameInterface::Direction::Receiver));
  // Drops anything reported while the encoded image passed through, so the count below covers the
  // conversion alone.
  timings.clear();

  engine::VideoFrame engine;
  engine.buffer = engine::I420Buffer::create(2, 2);
  // Matches the encoded image's timestamp, which links this decoded frame to the trailer received
  // earlier.
  engine.rtp_timestamp = 90;
  const VideoFrame frame = from_engine_frame(engine, &handler);
  ASSERT_TRUE(frame.frame_metadata.has_value());
  // The trailer was built with a zero timestamp and no user data; both come back as absent, and
  // just the frame id 5 remains.
  EXPECT_EQ(*frame.frame_metadata, (FrameMetadata{std::nullopt, 5u, std::nullopt}));
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].stage, 2u);
  EXPECT_EQ(timings[0].frame_id, 5u);
  // Taking the metadata removes it: the same frame converted a second time finds none.
  EXPECT_FALSE(from_engine_frame(engine, &handler).frame_metadata.has_value());
}

TEST(FrameMetadataRecord, AbsentValuesTravelAsZeroAndEmpty) {
  EXPECT_FALSE(to_record(std::nullopt).present);
  // Zero stands for an absent timestamp in the record, so a reader needs the present flag to tell
  // no metadata from metadata with empty fields.
  const auto record = to_record(FrameMetadata{std::nullopt, 5u, std::nullopt});
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.user_timestamp, 0u);
  EXPECT_EQ(record.frame_id, 5u);
  EXPECT_TRUE(record.user_data.empty());
}

TEST(VideoFrameDeath, BrokenInvariantsStop) {
  // This style runs the test binary anew for each death check instead of continuing in a bare
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  engine::VideoFrame rotated;
  rotated.buffer = engine::I420Buffer::create(2, 2);
  rotated.rotation = static_cast<engine::VideoRotation>(45);
  EXPECT_DEATH(from_engine_frame(rotated, nullptr), "invalid VideoRotation");
  // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold.
  EXPECT_DEATH(I420Buffer::create(0x80000000u, 2), "fits in a signed 32-bit number");
  // Luma needs 4 bytes per row and gets 3; the chroma strides of 2 are exactly enough, so the luma
  // stride alone is refused.
  EXPECT_DEATH(I420Buffer::with_strides(4, 2, 3, 2, 2), "stride_y is at least the width");
  VideoFrame empty;
  EXPECT_DEATH(to_engine_frame(empty), "null owned handle of VideoFrameBuffer");
}

}  // namespace
}  // namespace kest::rtc
