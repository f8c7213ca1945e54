/*
 * Feeds hand-built frames to PacketTrailerTransformer in its send and receive directions and
 * checks the bytes that come out, the timing reports and the logged warnings. Frames from
 * encoded() go into transform(), which hands them to a Collector before it returns, so the tests
 * read results without waiting. On the send side a record stored under a presentation timestamp is
 * found by the frame's own timestamp and added as a trailer. On the receive side the trailer is
 * removed and its record kept under the RTP timestamp until it is taken. The last two tests reach
 * a transformer through PacketTrailerHandler.
 */
#include "rtc/bridge/trailer_transformer.hpp"

#include <gtest/gtest.h>

#include "engine/video/transformable_video_frame.hpp"
#include "rtc/log_capture.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"
#include "rtc/packet_trailer.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Direction = engine::TransformableFrameInterface::Direction;
using kest::log::Level;

// Marks each frame as Sender, even those given to a receiving transformer: the way a transformer
// works is set by its constructor argument, not by the frame. Leaving pts out makes a frame that
// no stored send record can match.
std::unique_ptr<engine::TransformableFrameInterface> encoded(
    Bytes data, std::uint32_t ssrc, std::uint32_t rtp, std::optional<std::int64_t> pts = std::nullopt,
    engine::VideoCodecType codec = engine::VideoCodecType::VP8) {
  engine::EncodedImage image;
  image.data = std::make_shared<const Bytes>(std::move(data));
  image.rtp_timestamp = rtp;
  image.presentation_timestamp_us = pts;
  image.codec = codec;
  return std::make_unique<engine::TransformableVideoFrame>(std::move(image), ssrc, 96, Direction::Sender);
}

Bytes bytes_of(const engine::TransformableFrameInterface& frame) {
  return Bytes(frame.get_data().begin(), frame.get_data().end());
}

// Works on its own copy of the payload, so the caller's bytes stay as they were. The user data is
// left empty; tests that need some build the trailer themselves.
Bytes with_trailer(Bytes payload, std::uint64_t user_timestamp, std::uint32_t frame_id) {
  append_trailer(payload, build_trailer_payload(user_timestamp, frame_id, {}));
  return payload;
}

// Takes ownership of the frames and keeps them in order of arrival, so frames[i] belongs to the
// i-th frame delivered to this callback.
struct Collector : engine::TransformedFrameCallback {
  void on_transformed_frame(std::unique_ptr<engine::TransformableFrameInterface> frame) override {
    frames.push_back(std::move(frame));
  }
  std::vector<std::unique_ptr<engine::TransformableFrameInterface>> frames;
};

// The observer holds a pointer to this object, so a Timings must stay in place for as long as the
// transformer may still report to it.
struct Timings {
  std::vector<FrameTiming> seen;
  TimingObserver observer() {
    return [this](const FrameTiming& t) { seen.push_back(t); };
  }
  // Reduces the reports to their stage numbers, so that one comparison checks both how many there
  // were and their order.
  std::vector<std::uint32_t> stages() const {
    std::vector<std::uint32_t> out;
    for (const auto& t : seen) out.push_back(t.stage);
    return out;
  }
};

TEST(TrailerTransformer, SendAddsTheStoredRecordToEveryLayerOfAPicture) {
  PacketTrailerTransformer sender(TrailerDirection::Send);
  auto collector = std::make_shared<Collector>();
  sender.register_transformed_frame_callback(collector);
  Timings timings;
  sender.set_publish_observer(timings.observer());
  // The record has to be stored before the frame arrives, since transform() looks it up at once.
  sender.store_frame_metadata(1000, 55, 7, {1, 2});

  sender.transform(encoded({9, 9}, 1, 90, 1000));
  // Same presentation timestamp as the frame before but another ssrc, as with two layers of one
  // picture. The first lookup must leave the record in the store, or this layer would go out
  // without a trailer.
  sender.transform(encoded({8, 8, 8}, 2, 90, 1000));
  ASSERT_EQ(collector->frames.size(), 2u);
  Bytes low = {9, 9}, high = {8, 8, 8};
  append_trailer(low, build_trailer_payload(55, 7, Bytes{1, 2}));
  append_trailer(high, build_trailer_payload(55, 7, Bytes{1, 2}));
  EXPECT_EQ(bytes_of(*collector->frames[0]), low);
  EXPECT_EQ(bytes_of(*collector->frames[1]), high);
  // Each frame reports stage 1 and then stage 2, so two frames give 1, 2, 1, 2 with no mixing
  // between them.
  EXPECT_EQ(timings.stages(), (std::vector<std::uint32_t>{1, 2, 1, 2}));
  EXPECT_EQ(timings.seen[1].frame_id, 7u);
  EXPECT_EQ(timings.seen[1].user_timestamp, 55u);
  // The bound is 1.6e9 seconds in microseconds, a date in 2020 when counted from the Unix epoch. A
  // clock that counts from system start would stay far below it.
  EXPECT_GT(timings.seen[1].timestamp_us, 1'600'000'000'000'000);
}

TEST(TrailerTransformer, SendWithoutRecordOrCallback) {
  auto& capture = test::LogCapture::fresh();
  PacketTrailerTransformer sender(TrailerDirection::Send);
  Timings timings;
  sender.set_publish_observer(timings.observer());
  // Stored under 5, but the next frame has no timestamp to look it up by, so this record must not
  // show in the report.
  sender.store_frame_metadata(5, 1, 1, {});
  sender.transform(encoded({4}, 3, 9));  // no presentation timestamp, no callback
  // One call gives both warnings, in this order: the failed timestamp lookup does not end the
  // work, and the lack of a callback is noticed only afterwards.
  EXPECT_EQ(capture.engine_lines(Level::Warn),
            (std::vector<std::string>{
                "PacketTrailerTransformer::TransformSend presentation timestamp not available ssrc=3 rtp_ts=9",
                "PacketTrailerTransformer::TransformSend has no callback ssrc=3 rtp_ts=9"}));
  // Stage 2 is reported only for a frame that has a callback to go to, so this one stops at stage
  // 1.
  EXPECT_EQ(timings.stages(), std::vector<std::uint32_t>{1});
  // 0 stands for no record; the stored record's frame id of 1 would show here if it had been
  // matched by mistake.
  EXPECT_EQ(timings.seen[0].frame_id, 0u);

  auto collector = std::make_shared<Collector>();
  sender.register_transformed_frame_callback(collector);
  sender.transform(encoded({1, 2, 3}, 3, 4, 77));  // no record for 77
  // A lookup that finds nothing is no error: the payload goes on unchanged.
  EXPECT_EQ(bytes_of(*collector->frames.at(0)), (Bytes{1, 2, 3}));
}

TEST(TrailerTransformer, DisabledSenderReportsButAddsNothing) {
  PacketTrailerTransformer sender(TrailerDirection::Send);
  auto collector = std::make_shared<Collector>();
  sender.register_transformed_frame_callback(collector);
  Timings timings;
  sender.set_publish_observer(timings.observer());
  sender.store_frame_metadata(10, 99, 3, {});
  // Disabling does not clear the store: the record for 10 is still found below, and only the
  // adding of the trailer is left out.
  sender.set_enabled(false);
  sender.transform(encoded({7}, 1, 2, 10));
  EXPECT_EQ(bytes_of(*collector->frames.at(0)), Bytes{7});
  EXPECT_EQ(timings.stages(), (std::vector<std::uint32_t>{1, 2}));
  // The lookup still runs while disabled, so the timing reports keep the user timestamp of 99.
  EXPECT_EQ(timings.seen[0].user_timestamp, 99u);
}

TEST(TrailerTransformer, ReceiveRemovesStoresAndRoutesByStream) {
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  auto fallback = std::make_shared<Collector>();
  auto stream = std::make_shared<Collector>();
  receiver.register_transformed_frame_callback(fallback);
  // Frames with ssrc 7 go to this callback instead of the general one; other streams still use the
  // fallback.
  receiver.register_transformed_frame_sink_callback(stream, 7);
  Timings timings;
  receiver.set_subscribe_observer(timings.observer());

  receiver.transform(encoded(with_trailer({1, 2}, 44, 5), 7, 3000));
  // No callback is registered for stream 8 and the frame has no trailer, so it reaches the
  // fallback as it is.
  receiver.transform(encoded({3}, 8, 3001));
  ASSERT_EQ(stream->frames.size(), 1u);
  ASSERT_EQ(fallback->frames.size(), 1u);
  EXPECT_EQ(bytes_of(*stream->frames[0]), (Bytes{1, 2}));
  // The receive side reports stages 0 and 1 for each frame, with or without a trailer.
  EXPECT_EQ(timings.stages(), (std::vector<std::uint32_t>{0, 1, 0, 1}));
  // The first report already has the frame id, so the trailer is read before stage 0 is reported.
  EXPECT_EQ(timings.seen[0].frame_id, 5u);
  EXPECT_EQ(timings.seen[2].frame_id, 0u);
  EXPECT_EQ(receiver.take_received(3000), (FrameMetadata{44, 5, {}, 7}));
  EXPECT_EQ(receiver.take_received(3000), std::nullopt);  // taken out by the first lookup
  // Two frames came in but only one had a trailer. The other left no empty record behind, so
  // taking one record empties the store.
  EXPECT_EQ(receiver.receive_store_size(), 0u);

  // Without its own callback, stream 7 goes back to the fallback, whose count rises from 1 to 2.
  receiver.unregister_transformed_frame_sink_callback(7);
  receiver.transform(encoded({4}, 7, 3002));
  EXPECT_EQ(fallback->frames.size(), 2u);
}

TEST(TrailerTransformer, Av1FramesCarryTheTrailerInAnObu) {
  PacketTrailerTransformer sender(TrailerDirection::Send), receiver(TrailerDirection::Receive);
  auto sent = std::make_shared<Collector>(), received = std::make_shared<Collector>();
  sender.register_transformed_frame_callback(sent);
  receiver.register_transformed_frame_callback(received);
  // By the AV1 header layout, 0x32 is a frame OBU with a size field, 0x01 is that size and 0x00
  // the single payload byte.
  const Bytes frame_obu = {0x32, 0x01, 0x00};
  sender.store_frame_metadata(1, 0, 9, {});
  sender.transform(encoded(frame_obu, 1, 5, 1, engine::VideoCodecType::AV1));
  const Bytes on_wire = bytes_of(*sent->frames.at(0));
  // 0x2A is the header of a metadata OBU with a size field: (0x2A >> 3) & 15 is 5. The trailer
  // therefore stands in front of the frame's own OBU, not as loose bytes at the end as with VP8.
  EXPECT_EQ(on_wire[0], 0x2A);
  // The codec must be given here too, since it decides how the trailer is looked for. No
  // presentation timestamp is needed, because received records are kept by RTP timestamp, here 5.
  receiver.transform(encoded(on_wire, 1, 5, std::nullopt, engine::VideoCodecType::AV1));
  EXPECT_EQ(bytes_of(*received->frames.at(0)), frame_obu);
  EXPECT_EQ(receiver.take_received(5)->frame_id, 9u);
}

TEST(TrailerTransformer, DisabledReceiverPassesFramesWhole) {
  auto& capture = test::LogCapture::fresh();
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  Timings timings;
  receiver.set_subscribe_observer(timings.observer());
  receiver.set_enabled(false);
  receiver.transform(encoded(with_trailer({1}, 1, 1), 4, 6));
  // The disabled path has its own warning text, which also names the direction.
  EXPECT_EQ(capture.engine_lines(Level::Warn),
            std::vector<std::string>{
                "PacketTrailerTransformer::Transform (disabled) has no callback direction=recv ssrc=4 rtp_ts=6"});
  auto collector = std::make_shared<Collector>();
  receiver.register_transformed_frame_callback(collector);
  receiver.transform(encoded(with_trailer({1}, 1, 1), 4, 7));
  // The trailer stays in the frame, so whoever reads the frame next gets the added bytes as well.
  EXPECT_EQ(bytes_of(*collector->frames.at(0)), with_trailer({1}, 1, 1));
  // Unlike a disabled sender, a disabled receiver reports no timings and stores no record.
  EXPECT_TRUE(timings.seen.empty());
  EXPECT_EQ(receiver.receive_store_size(), 0u);
}

TEST(TrailerTransformer, ReceiveWithoutCallbackDropsAfterStoring) {
  auto& capture = test::LogCapture::fresh();
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  receiver.transform(encoded(with_trailer({1}, 3, 0), 2, 8));
  EXPECT_EQ(capture.engine_lines(Level::Warn),
            std::vector<std::string>{"PacketTrailerTransformer::TransformReceive has no callback ssrc=2 rtp_ts=8"});
  // The record is stored before the callback is looked for, so it can still be taken although the
  // frame itself is lost.
  EXPECT_EQ(receiver.receive_store_size(), 1u);
}

TEST(TrailerTransformer, StoresKeepAtMost300RecordsDroppingTheOldest) {
  PacketTrailerTransformer sender(TrailerDirection::Send);
  auto sent = std::make_shared<Collector>();
  sender.register_transformed_frame_callback(sent);
  // 301 records for 300 places: the one for timestamp 1 is pushed out, and those for 2 to 301
  // stay.
  for (std::uint64_t pts = 1; pts <= 301; ++pts) sender.store_frame_metadata(pts, pts, 1, {});
  EXPECT_EQ(sender.send_store_size(), 300u);
  sender.transform(encoded({0}, 1, 1, 1));
  sender.transform(encoded({0}, 1, 1, 301));
  EXPECT_EQ(bytes_of(*sent->frames[0]), Bytes{0});
  // One payload byte plus the 21 bytes that a record without user data takes up.
  EXPECT_EQ(bytes_of(*sent->frames[1]).size(), 1u + 21u);

  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  receiver.register_transformed_frame_callback(std::make_shared<Collector>());
  // The RTP timestamp doubles as the user timestamp, so a record shows which frame it came from.
  // The payload is empty: a frame made of nothing but a trailer is still read.
  for (std::uint32_t rtp = 1; rtp <= 301; ++rtp) receiver.transform(encoded(with_trailer({}, rtp, 0), 4, rtp));
  EXPECT_EQ(receiver.receive_store_size(), 300u);
  EXPECT_EQ(receiver.take_received(1), std::nullopt);
  EXPECT_EQ(receiver.take_received(2)->user_timestamp, 2u);
}

TEST(TrailerTransformer, AStreamSwitchDropsTheOtherStreamsRecords) {
  PacketTrailerTransformer receiver(TrailerDirection::Receive);
  receiver.register_transformed_frame_callback(std::make_shared<Collector>());
  receiver.transform(encoded(with_trailer({}, 1, 0), 0xA, 1));
  receiver.transform(encoded(with_trailer({}, 2, 0), 0xA, 2));
  // The first record from stream 0xB clears both records of 0xA, so the store goes from two to one
  // instead of growing to three.
  receiver.transform(encoded(with_trailer({}, 3, 0), 0xB, 3));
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
  // No subscribe observer was ever set; such a report must do nothing rather than call an empty
  // function.
  transformer.report_subscribe_timing(1, 1, 2);
  EXPECT_EQ(calls, 1);
}

TEST(PacketTrailerHandlerTyped, LookupGivesRecordOnceAndKeepsTypedRules) {
  auto engine_handler = std::make_shared<PacketTrailerHandler>(TrailerDirection::Receive);
  kest::rtc::PacketTrailerHandler handler(engine_handler);
  // Storing would work without a callback, but each frame would then log a warning.
  engine_handler->frame_transformer()->register_transformed_frame_callback(std::make_shared<Collector>());
  Bytes payload;
  append_trailer(payload, build_trailer_payload(0, 5, Bytes{'u'}));
  engine_handler->frame_transformer()->transform(encoded(payload, 1, 77));

  const auto record = handler.lookup_frame_metadata(77);
  ASSERT_TRUE(record.has_value());
  // A user timestamp of 0 comes through as a real value, unlike the frame id of 0 in the timing
  // report below.
  EXPECT_EQ(record->user_timestamp, 0u);
  EXPECT_EQ(record->frame_id, 5u);
  EXPECT_EQ(record->user_data, Bytes{'u'});
  EXPECT_FALSE(handler.lookup_frame_metadata(77).has_value());
  EXPECT_EQ(engine_handler->last_frame_id(), 5u);  // a failed lookup keeps the last values

  std::vector<kest::rtc::FrameTiming> seen;
  handler.set_subscribe_timing_observer(std::make_shared<const std::function<void(const kest::rtc::FrameTiming&)>>(
      [&](const kest::rtc::FrameTiming& t) { seen.push_back(t); }));
  // The typed observer gets changed values: stage 7 arrives as 2, and the frame id of 0 arrives as
  // none.
  engine_handler->report_subscribe_timing(7, 3, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stage, 2u);
  EXPECT_EQ(seen[0].frame_id, std::nullopt);
  // Null takes the observer out, so the next report leaves the count at 1.
  handler.set_subscribe_timing_observer(nullptr);
  engine_handler->report_subscribe_timing(1, 3, 4);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(PacketTrailerHandler, MadeForASenderOrReceiverInTheirDirection) {
  // The peer connection is an expired weak pointer; making the handler and reading its direction
  // do not need a live one.
  auto sender = std::make_shared<engine::RtpSender>(engine::MediaType::Video, std::vector<std::string>{},
                                                    std::weak_ptr<engine::PeerConnection>());
  EXPECT_EQ(PacketTrailerHandler::for_sender(sender)->frame_transformer()->direction(), TrailerDirection::Send);
  auto receiver =
      std::make_shared<engine::RtpReceiver>(engine::MediaType::Video, nullptr, std::weak_ptr<engine::PeerConnection>());
  EXPECT_EQ(PacketTrailerHandler::for_receiver(receiver)->frame_transformer()->direction(), TrailerDirection::Receive);
}

}  // namespace
}  // namespace kest::rtc::bridge
