// Two bridge peer connections on loopback, driven only through the bridge's
// operations: offer and answer with trickled candidates, VP8 with the packet
// trailer read on the receiver, data-channel messages, and a renegotiation
// that adds and removes a track.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge_peers.hpp"
#include "engine/audio/audio_peers.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc::bridge::testing {
namespace {

// Pushes 320x240 frames at 30 fps, each with a presentation timestamp whose
// trailer record (user timestamp, frame id, user data) the sender keeps.
class TrailerFrames {
 public:
  TrailerFrames(std::shared_ptr<engine::VideoTrackSource> source, std::shared_ptr<PacketTrailerHandler> trailer)
      : source_(std::move(source)), trailer_(std::move(trailer)) {
    auto picture = engine::I420Buffer::create(320, 240);
    picture->fill(90, 60, 200);
    // The thread starts in the constructor body, after all members have been built, because its
    // loop reads stop_, trailer_ and source_ at once.
    thread_ = std::thread([this, picture] {
      auto next = std::chrono::steady_clock::now();
      // Ids start at 1 because a frame id of zero is left out of a trailer.
      for (std::uint32_t id = 1; !stop_; ++id) {
        const auto now = engine::time_micros();
        // The record goes in before the frame is pushed, under the very value the frame then
        // carries as its presentation timestamp. Stored later, it could miss the encoded frame.
        trailer_->store_frame_metadata(now, 1'000'000 + id, id, {std::uint8_t(id), 0xAB});
        engine::VideoFrame frame{picture, now};
        frame.presentation_timestamp_us = now;
        source_->on_frame(frame);
        // The deadline advances by a fixed step from the previous deadline, so the time spent on a
        // frame does not add up to drift.
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  // The flag must be set before the join or the loop would not end, and the join cannot be left
  // out, since destroying a running std::thread terminates the program. The wait is about one
  // frame interval at most.
  ~TrailerFrames() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<engine::VideoTrackSource> source_;
  std::shared_ptr<PacketTrailerHandler> trailer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads the trailer record of each decoded frame.
class TrailerSink final : public engine::VideoSink {
 public:
  explicit TrailerSink(std::shared_ptr<PacketTrailerHandler> trailer) : trailer_(std::move(trailer)) {}
  void on_frame(const engine::VideoFrame& frame) override {
    // This lookup also selects the record that last_frame_id() and last_user_data() return, so it
    // has to come first, within the same callback.
    const auto user_timestamp = trailer_->lookup_frame_metadata(frame.rtp_timestamp);
    // A frame without a record is skipped and not counted as an error, so the test waits for
    // frames that do carry one.
    if (user_timestamp == PacketTrailerHandler::kNoRecord) return;
    const auto frame_id = trailer_->last_frame_id();
    const auto user_data = trailer_->last_user_data();
    waiter.update([&] {
      ++read;
      // Ties the three fields together: frame 300 must bring timestamp 1,000,300 and the bytes 44
      // and 0xAB, since 300 - 256 = 44. Once false, the flag stays false.
      consistent = consistent && user_timestamp == 1'000'000 + frame_id &&
                   user_data == std::vector<std::uint8_t>{std::uint8_t(frame_id), 0xAB};
    });
  }

  Waiter waiter;
  int read = 0;
  bool consistent = true;

 private:
  std::shared_ptr<PacketTrailerHandler> trailer_;
};

// Reports through the waiter of the peer's Events, so tests wait on the peer and then read the
// fields here.
class Messages final : public DataChannelObserverWrapper {
 public:
  explicit Messages(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void on_state_change(std::int32_t state) override {
    // The parameter hides the member of the same name, so this-> is needed to reach the field.
    events_->waiter.update([&] { this->state = state; });
  }
  void on_message(std::span<const std::uint8_t> data, bool binary) override {
    events_->waiter.update([&] { received.emplace_back(std::string(data.begin(), data.end()), binary); });
  }
  void on_buffered_amount_change(std::uint64_t) override {}

  std::int32_t state = 0;
  std::vector<std::pair<std::string, bool>> received;

 private:
  std::shared_ptr<Events> events_;
};

class BridgeLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = loopback_factory();
    a = std::make_unique<BridgePeer>(*factory);
    b = std::make_unique<BridgePeer>(*factory);
    ASSERT_TRUE(a->pc && b->pc);
    // Each peer has to know the other before negotiation starts, because candidates are trickled
    // in both directions.
    a->connect_to(b.get());
    b->connect_to(a.get());
  }
  // The peers go before the factory, which is released later with the fixture itself.
  void TearDown() override {
    a.reset();
    b.reset();
  }

  std::shared_ptr<PeerConnectionFactory> factory;
  std::unique_ptr<BridgePeer> a;
  std::unique_ptr<BridgePeer> b;
};

TEST_F(BridgeLoopbackTest, Vp8WithPacketTrailerAndDataChannelMessages) {
  auto source = std::make_shared<engine::VideoTrackSource>();
  auto track = factory->create_video_track("camera", source);
  auto sent = a->pc->add_transceiver(track, {1, {"stream"}, {}});
  ASSERT_TRUE(sent) << sent.error().message;
  auto sender_trailer = PacketTrailerHandler::for_sender((*sent)->sender()->engine_object());
  // Created before negotiation so that the first offer already covers the data channel along with
  // the video.
  auto channel = a->pc->create_data_channel("chat", {});
  ASSERT_TRUE(channel) << channel.error().message;
  // The channel takes ownership of the observer in the next line. This raw pointer is kept for
  // reading the results and is valid as long as the channel holds the observer.
  auto local_messages = new Messages(a->events);
  (*channel)->register_observer(std::unique_ptr<DataChannelObserverWrapper>(local_messages));

  // A true result means an error here, so success is the false case.
  ASSERT_FALSE(negotiate(*a, *b));
  EXPECT_EQ(a->pc->signaling_state(), 0);
  ASSERT_NE(a->pc->current_remote_description(), nullptr);
  // Tracks are announced by callback, so the negotiation being over does not yet mean that the
  // track is recorded.
  ASSERT_TRUE(b->events->waiter.wait_for([&] { return b->events->tracks.size() == 1; }));
  auto receiver = b->events->tracks[0]->receiver();
  EXPECT_EQ(b->events->tracks[0]->mid(), (*sent)->mid());
  auto receiver_trailer = PacketTrailerHandler::for_receiver(receiver->engine_object());
  auto remote = std::static_pointer_cast<VideoTrack>(receiver->track());
  ASSERT_EQ(remote->kind(), "video");
  TrailerSink sink(receiver_trailer);
  remote->engine_video_track()->add_or_update_sink(&sink, {});
  {
    // The sink is attached before this scope opens, and leaving the scope joins the sending thread
    // before the sink is removed. The sink is a local object, so it must be detached before the
    // test returns.
    TrailerFrames frames(source, sender_trailer);
    ASSERT_TRUE(sink.waiter.wait_for([&] { return sink.read >= 10; }));
  }
  remote->engine_video_track()->remove_sink(&sink);
  EXPECT_TRUE(sink.consistent);
  EXPECT_EQ(receiver->parameters().codecs.at(0).name, "VP8");

  ASSERT_TRUE(b->events->waiter.wait_for([&] { return b->events->channels.size() == 1; }));
  auto remote_channel = b->events->channels[0];
  EXPECT_EQ(remote_channel->label(), "chat");
  auto remote_messages = new Messages(b->events);
  remote_channel->register_observer(std::unique_ptr<DataChannelObserverWrapper>(remote_messages));
  // State 1 is the open channel. Sending has to wait for it, because negotiation can finish before
  // the channel opens.
  ASSERT_TRUE(a->events->waiter.wait_for([&] { return local_messages->state == 1; }));
  const std::string text = "hello";
  ASSERT_TRUE((*channel)->send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false));
  const std::uint8_t bytes[] = {0, 1, 2};
  ASSERT_TRUE((*channel)->send(bytes, true));
  ASSERT_TRUE(b->events->waiter.wait_for([&] { return remote_messages->received.size() == 2; }));
  EXPECT_EQ(remote_messages->received[0], std::make_pair(text, false));
  // The length 3 is given explicitly because the message begins with a zero byte, at which a plain
  // C string would end.
  EXPECT_EQ(remote_messages->received[1], std::make_pair(std::string("\0\1\2", 3), true));
}

TEST_F(BridgeLoopbackTest, RenegotiationAddsAndRemovesATrack) {
  auto video = factory->create_video_track("camera", std::make_shared<engine::VideoTrackSource>());
  ASSERT_TRUE(a->pc->add_transceiver(video, {1, {"camera"}, {}}));
  ASSERT_FALSE(negotiate(*a, *b));
  // The second offer is made on a running connection, so it tests renegotiation and not a longer
  // first setup.
  ASSERT_TRUE(a->wait_connected());

  auto tone = std::make_shared<engine::testing::ToneSource>(440);
  auto audio = factory->create_audio_track("microphone", tone);
  auto added = a->pc->add_transceiver(audio, {1, {"microphone"}, {}});
  ASSERT_TRUE(added);
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->events->waiter.wait_for([&] { return b->events->tracks.size() == 2; }));
  // The video track was recorded during the first negotiation, so the audio track is the second
  // entry and the cast to AudioTrack fits.
  auto remote_audio = std::static_pointer_cast<AudioTrack>(b->events->tracks[1]->receiver()->track());
  EXPECT_EQ(remote_audio->kind(), "audio");
  engine::testing::AudioCollector heard;
  remote_audio->engine_audio_track()->add_sink(&heard);
  ASSERT_TRUE(heard.wait_seconds(1));
  // A full second of sound is collected first, and any frequency from 430 to 450 Hz passes, which
  // leaves room for the loss of the audio codec.
  EXPECT_NEAR(heard.frequency(), 440, 10);
  remote_audio->engine_audio_track()->remove_sink(&heard);

  ASSERT_EQ(a->pc->senders().size(), 2u);
  ASSERT_TRUE(a->pc->remove_track((*added)->sender()));
  // The local sender loses its track at once, while the other side learns of the removal through
  // the negotiation that follows.
  EXPECT_EQ((*added)->sender()->track(), nullptr);
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->events->waiter.wait_for([&] { return b->events->removed.size() == 1; }));
  // State 1 is an ended track and 0 a live one, so removing the audio must leave the video track
  // running.
  EXPECT_EQ(remote_audio->state(), 1);
  EXPECT_EQ(std::static_pointer_cast<VideoTrack>(b->events->tracks[0]->receiver()->track())->state(), 0);
}

}  // namespace
}  // namespace kest::rtc::bridge::testing
