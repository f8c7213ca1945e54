/*
 * Checks the trailer that carries a user timestamp, a frame id and user data along with an encoded
 * video frame. On the sending side a record is stored under its presentation timestamp, then
 * looked up and added to the payload when the frame is transformed. On the receiving side the
 * trailer is removed again and its record waits under the RTP timestamp until it is taken. Both
 * directions report timings to an observer if one is set. The last test runs the receiving path
 * through the typed handler.
 */
#include "rtc/bridge/trailer_transformer.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"
#include "rtc/packet_trailer.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  Bytes payload;
  // The view refers to this payload rather than a copy, which is how the tests see the changes
  // made by a transform. The frame must therefore outlive its view.
  EncodedFrameView view(std::uint32_t ssrc, std::uint32_t rtp, std::optional<std::uint64_t> pts, bool av1 = false) {
    return EncodedFrameView{ssrc, rtp, pts, av1, payload};
  }
};

TEST(TrailerTransformer, SendAddsTheStoredRecordToEveryLayerOfAPicture) {
  PacketTrailerTransformer sender(TrailerDirection::Send);
  // The record is stored under timestamp 1000 with user timestamp 55 and frame id 7. Sending does
  // not use it up, so the second layer, which has another ssrc but the same timestamp, gets it
  // too.
  sender.store_frame_metadata(1000, 55, 7, {1, 2});
  Frame low{{9, 9}}, high{{8, 8, 8}};
  EXPECT_EQ(sender.transform_send(low.view(1, 90, 1000)).frame_id, 7u);
  EXPECT_EQ(sender.transform_send(high.view(2, 90, 1000)).frame_id, 7u);
  const Bytes trailer = build_trailer_payload(55, 7, Bytes{1, 2});
  // The first two bytes are the original payload, so everything after them must be the trailer.
  EXPECT_EQ(Bytes(low.payload.begin() + 2, low.payload.end()), trailer);
  EXPECT_EQ(Bytes(high.payload.begin() + 3, high.payload.end()), trailer);
}

TEST(TrailerTransformer, SendWithoutRecordOrTimestampLeavesPayload) {
  auto& capture = test::LogCapture::fresh();
  PacketTrailerTransformer sender(TrailerDirection::Send);
  // Two different reasons to add nothing: the first frame has a timestamp with no record stored
  // for it, the second has no timestamp to look up.
  Frame unknown{{1, 2, 3}}, untimed{{4}};
  EXPECT_EQ(sender.transform_send(unknown.view(3, 4, 77)), FrameMetadata{});
  sender.store_frame_metadata(5, 1, 1, {});
  EXPECT_EQ(sender.transform_send(untimed.view(3, 9, std::nullopt)), FrameMetadata{});
  EXPECT_EQ(unknown.payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(untimed.payload, (Bytes{4}));
  // Only the frame without a timestamp is logged; a missing record passes silently.
  EXPECT_EQ(capture.engine_lines(kest::log::Level::Warn),
            std::vector<std::string>{
                "PacketTrailerTransformer::TransformSend presentation timestamp not available ssrc=3 rtp_ts=9"});
}

TEST(TrailerTransformer, DisabledSenderStillReportsButAddsNothing) {
  PacketTrailerTransformer sender(TrailerDirection::Send);
  std::vector<FrameTiming> timings;
  sender.set_publish_observer([&](const FrameTiming& t) { timings.push_back(t); });
  sender.store_frame_metadata(10, 99, 3, {});
  // Disabled after storing, so the record is still found and reported although the payload stays
  // as it was.
  sender.set_enabled(false);
  Frame frame{{7}};
  sender.transform_send(frame.view(1, 2, 10));
  EXPECT_EQ(frame.payload, Bytes{7});
  ASSERT_EQ(timings.size(), 1u);
  // Sending reports stage 1, receiving stage 0.
  EXPECT_EQ(timings[0].stage, 1u);
  EXPECT_EQ(timings[0].user_timestamp, 99u);
  EXPECT_EQ(timings[0].frame_id, 3u);
  // The bound is 1.6 billion seconds in microseconds, so the time must count from 1970; a clock
  // that starts at boot would fall far below it.
  EXPECT_GT(timings[0].timestamp_us, 1'600'000'000'000'000);
}

TEST(TrailerTransformer, ReceiveRemovesStoresAndReportsStageZero) {
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  std::vector<FrameTiming> timings;
  receiver.set_subscribe_observer([&](const FrameTiming& t) { timings.push_back(t); });
  Frame frame{{1, 2}};
  append_trailer(frame.payload, build_trailer_payload(44, 5, {}));
  const FrameMetadata record = receiver.transform_receive(frame.view(7, 3000, std::nullopt));
  EXPECT_EQ(frame.payload, (Bytes{1, 2}));
  // The last field is the ssrc, filled in from the frame because the trailer was built without
  // one.
  EXPECT_EQ(record, (FrameMetadata{44, 5, {}, 7}));
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].stage, 0u);
  EXPECT_EQ(receiver.take_received(3000), record);
  EXPECT_EQ(receiver.take_received(3000), std::nullopt);  // taken out by the first lookup
}

TEST(TrailerTransformer, ReceiveOfAv1FrameUsesTheMetadataObu) {
  PacketTrailerTransformer sender(TrailerDirection::Send), receiver(TrailerDirection::Receive);
  const Bytes frame_obu = {0x32, 0x01, 0x00};
  sender.store_frame_metadata(1, 0, 9, {});
  Frame frame{frame_obu};
  sender.transform_send(frame.view(1, 5, 1, true));
  // For AV1 the record goes in front of the frame's own bytes instead of behind them, so the first
  // byte is no longer 0x32. Receiving must then restore the original three bytes exactly.
  EXPECT_EQ(frame.payload[0], 0x2A);
  EXPECT_EQ(receiver.transform_receive(frame.view(1, 5, std::nullopt, true)).frame_id, 9u);
  EXPECT_EQ(frame.payload, frame_obu);
}

TEST(TrailerTransformer, ReceiveWithoutTrailerStoresNothing) {
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  // Ending in these four letters is not enough to count as a trailer: all seven bytes stay and
  // nothing is stored.
  Frame frame{{1, 2, 3, 'L', 'K', 'T', 'S'}};
  EXPECT_EQ(receiver.transform_receive(frame.view(1, 1, std::nullopt)), FrameMetadata{});
  EXPECT_EQ(frame.payload.size(), 7u);
  EXPECT_EQ(receiver.receive_store_size(), 0u);
}

TEST(TrailerTransformer, StoresKeepAtMost300RecordsDroppingTheOldest) {
  PacketTrailerTransformer transformer(TrailerDirection::Receive);
  // One more than the limit, so storing record 301 pushes out record 1. Each user timestamp equals
  // its key, which shows which record a lookup found.
  for (std::uint64_t pts = 1; pts <= 301; ++pts) transformer.store_frame_metadata(pts, pts, 1, {});
  EXPECT_EQ(transformer.send_store_size(), 300u);
  Frame oldest{{0}}, newest{{0}};
  PacketTrailerTransformer& sender = transformer;
  // Zero comes from the default record that is returned when nothing is found.
  EXPECT_EQ(sender.transform_send(oldest.view(1, 1, 1)).user_timestamp, 0u);
  EXPECT_EQ(sender.transform_send(newest.view(1, 1, 301)).user_timestamp, 301u);

  for (std::uint32_t rtp = 1; rtp <= 301; ++rtp) {
    Frame frame{{}};
    append_trailer(frame.payload, build_trailer_payload(rtp, 0, {}));
    // The ssrc stays the same throughout, since a change of stream would empty the store and hide
    // the limit being tested.
    transformer.transform_receive(frame.view(4, rtp, std::nullopt));
  }
  EXPECT_EQ(transformer.receive_store_size(), 300u);
  EXPECT_EQ(transformer.take_received(1), std::nullopt);
  EXPECT_EQ(transformer.take_received(2)->user_timestamp, 2u);
}

TEST(TrailerTransformer, AStreamSwitchDropsTheOtherStreamsRecords) {
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  const auto receive = [&](std::uint32_t ssrc, std::uint32_t rtp) {
    Frame frame{{}};
    append_trailer(frame.payload, build_trailer_payload(rtp, 0, {}));
    receiver.transform_receive(frame.view(ssrc, rtp, std::nullopt));
  };
  receive(0xA, 1);
  receive(0xA, 2);
  // The first frame of stream 0xB removes both records of stream 0xA, so just one of the three is
  // left.
  receive(0xB, 3);
  EXPECT_EQ(receiver.receive_store_size(), 1u);
  EXPECT_EQ(receiver.take_received(1), std::nullopt);
  EXPECT_EQ(receiver.take_received(3)->ssrc, 0xBu);
}

TEST(TrailerTransformer, NoObserverNoCall) {
  PacketTrailerTransformer transformer(TrailerDirection::Send);
  int calls = 0;
  transformer.set_publish_observer([&](const FrameTiming&) { ++calls; });
  transformer.report_publish_timing(0, 1, 2);
  transformer.clear_publish_observer();
  transformer.report_publish_timing(0, 1, 2);
  // Goes to the subscribe observer, which was never set, so the count stays at the single call
  // made before clearing.
  transformer.report_subscribe_timing(1, 1, 2);
  EXPECT_EQ(calls, 1);
}

TEST(PacketTrailerHandlerTyped, LookupGivesRecordOnceAndKeepsTypedRules) {
  auto engine = std::make_shared<PacketTrailerHandler>(TrailerDirection::Receive);
  kest::rtc::PacketTrailerHandler handler(engine);
  Frame frame{{}};
  append_trailer(frame.payload, build_trailer_payload(0, 5, Bytes{'u'}));
  // Feeds the frame straight into the engine's transformer; the typed handler shares that engine
  // and finds the record there.
  engine->frame_transformer()->transform_receive(frame.view(1, 77, std::nullopt));

  const auto record = handler.lookup_frame_metadata(77);
  ASSERT_TRUE(record.has_value());
  // A user timestamp of zero is still a valid value and does not make the lookup fail.
  EXPECT_EQ(record->user_timestamp, 0u);
  EXPECT_EQ(record->frame_id, 5u);
  EXPECT_EQ(record->user_data, Bytes{'u'});
  EXPECT_FALSE(handler.lookup_frame_metadata(77).has_value());
  EXPECT_EQ(engine->last_frame_id(), 5u);  // a failed lookup keeps the last values

  std::vector<kest::rtc::FrameTiming> seen;
  handler.set_subscribe_timing_observer(std::make_shared<const std::function<void(const kest::rtc::FrameTiming&)>>(
      [&](const kest::rtc::FrameTiming& t) { seen.push_back(t); }));
  // Tests both conversions at once: the unknown stage 7 arrives as 2, and frame id 0 arrives as no
  // id.
  engine->report_subscribe_timing(7, 3, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stage, 2u);
  EXPECT_EQ(seen[0].frame_id, std::nullopt);
  // A null pointer removes the observer, so the next report must leave the list at one entry.
  handler.set_subscribe_timing_observer(nullptr);
  engine->report_subscribe_timing(1, 3, 4);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace kest::rtc::bridge
