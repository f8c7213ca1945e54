#include "rtc/video_frame.hpp"

#include <gtest/gtest.h>

#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using bridge::EngineBufferType;
using bridge::PlanarBuffer;

TEST(I420Buffer, NewBuffersHaveTightStridesAndPlanes) {
  const auto [sy, su, sv] = I420Buffer::create(640, 360).strides();
  EXPECT_EQ(sy, 640u);
  EXPECT_EQ(su, 320u);
  EXPECT_EQ(sv, 320u);
  I420Buffer odd = I420Buffer::create(5, 3);
  EXPECT_EQ(odd.strides(), std::make_tuple(5u, 3u, 3u));
  const auto [y, u, v] = odd.data_mut();
  EXPECT_EQ(y.size(), 15u);
  EXPECT_EQ(u.size(), 6u);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(y.data()) % 64, 0u);
  EXPECT_EQ(odd.to_string(), "I420Buffer { width: 5, height: 3 }");
}

TEST(I420Buffer, ToI420CopiesIntoTightStrides) {
  I420Buffer wide = I420Buffer::with_strides(3, 2, 8, 4, 4);
  auto [y, u, v] = wide.data_mut();
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i);
  std::fill(u.begin(), u.end(), 7);
  std::fill(v.begin(), v.end(), 9);
  const I420Buffer copy = wide.to_i420();
  EXPECT_EQ(copy.strides(), std::make_tuple(3u, 2u, 2u));
  const auto [cy, cu, cv] = copy.data();
  EXPECT_EQ(Bytes(cy.begin(), cy.end()), (Bytes{0, 1, 2, 8, 9, 10}));
  EXPECT_EQ(Bytes(cu.begin(), cu.end()), (Bytes{7, 7}));
  EXPECT_EQ(Bytes(cv.begin(), cv.end()), (Bytes{9, 9}));
  EXPECT_NE(copy.engine_buffer(), wide.engine_buffer());
}

TEST(I420Buffer, ScaleMakesANewBufferOfTheSize) {
  const I420Buffer black = I420Buffer::black(64, 32);
  const I420Buffer scaled = black.scale(16, 8);
  EXPECT_EQ(scaled.width(), 16u);
  EXPECT_EQ(scaled.height(), 8u);
  const auto [y, u, v] = scaled.data();
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(u[0], 128);
  EXPECT_EQ(black.width(), 64u);
}

TEST(VideoFrame, EngineFramesBecomeTypedViewsOfTheSameBuffer) {
  const auto nv12 = PlanarBuffer::create(EngineBufferType::NV12, 4, 2);
  const bridge::VideoFrame engine{270, 1234, 90, nv12};
  VideoFrame frame = from_engine_frame(engine, nullptr);
  EXPECT_EQ(frame.rotation, VideoRotation::R270);
  EXPECT_EQ(frame.timestamp_us, 1234);
  EXPECT_FALSE(frame.frame_metadata.has_value());
  EXPECT_EQ(frame.buffer->buffer_type(), VideoBufferType::NV12);
  EXPECT_EQ(static_cast<int>(frame.buffer->buffer_type()), 6);
  EXPECT_EQ(frame.buffer->as<I420Buffer>(), nullptr);
  EXPECT_EQ(frame.buffer->as<NV12Buffer>(), frame.buffer.get());
  EXPECT_EQ(frame.buffer->engine_buffer().get(), nv12.get());
  EXPECT_EQ(frame.buffer->width(), 4u);

  const bridge::VideoFrame back = to_engine_frame(frame);
  EXPECT_EQ(back.buffer.get(), nv12.get());
  EXPECT_EQ(back.rotation, 270);
}

TEST(VideoFrame, TakesTrailerMetadataAndReportsStageTwo) {
  bridge::PacketTrailerHandler handler(bridge::TrailerDirection::Receive);
  std::vector<bridge::FrameTiming> timings;
  handler.set_subscribe_timing_observer([&](const bridge::FrameTiming& t) { timings.push_back(t); });
  Bytes payload = bridge::build_trailer_payload(0, 5, {});
  handler.frame_transformer()->transform_receive({1, 90, std::nullopt, false, payload});
  timings.clear();

  const bridge::VideoFrame engine{0, 1, 90, PlanarBuffer::create_black_i420(2, 2)};
  const VideoFrame frame = from_engine_frame(engine, &handler);
  ASSERT_TRUE(frame.frame_metadata.has_value());
  EXPECT_EQ(*frame.frame_metadata, (FrameMetadata{std::nullopt, 5u, std::nullopt}));
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].stage, 2u);
  EXPECT_EQ(timings[0].frame_id, 5u);
  EXPECT_FALSE(from_engine_frame(engine, &handler).frame_metadata.has_value());
}

TEST(VideoFrame, ToArgbConvertsOtherKindsFirst) {
  const auto i444 = PlanarBuffer::create(EngineBufferType::I444, 2, 2);
  std::fill_n(i444->data(0), i444->plane_bytes(0), 81);
  std::fill_n(i444->data(1), i444->plane_bytes(1), 90);
  std::fill_n(i444->data(2), i444->plane_bytes(2), 240);
  const auto buffer = typed_buffer(i444);
  ASSERT_NE(buffer->as<I444Buffer>(), nullptr);
  Bytes dst(16);
  buffer->to_argb(VideoFormatType::BGRA, dst, 8, 2, 2);
  EXPECT_EQ(dst[0], 255);   // A
  EXPECT_GE(dst[1], 240);   // R
  EXPECT_LE(dst[3], 15);    // B
}

TEST(FrameMetadataRecord, AbsentValuesTravelAsZeroAndEmpty) {
  EXPECT_FALSE(to_record(std::nullopt).present);
  const auto record = to_record(FrameMetadata{std::nullopt, 5u, std::nullopt});
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.user_timestamp, 0u);
  EXPECT_EQ(record.frame_id, 5u);
  EXPECT_TRUE(record.user_data.empty());
}

TEST(VideoFrameDeath, BrokenInvariantsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bridge::VideoFrame rotated{45, 0, 0, PlanarBuffer::create_black_i420(2, 2)};
  EXPECT_DEATH(from_engine_frame(rotated, nullptr), "invalid VideoRotation");
  EXPECT_DEATH(I420Buffer::create(0x80000000u, 2), "fits in a signed 32-bit number");
  EXPECT_DEATH(I420Buffer::with_strides(4, 2, 3, 2, 2), "stride_y is at least the width");
  VideoFrame empty;
  EXPECT_DEATH(to_engine_frame(empty), "null owned handle of VideoFrameBuffer");
}

}  // namespace
}  // namespace kest::rtc
