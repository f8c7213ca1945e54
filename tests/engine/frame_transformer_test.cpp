// Frame transformers on a loopback call: the sender's transformer appends a
// trailer to every encoded frame, the receiver's removes it before decoding.
#include <gtest/gtest.h>

#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

constexpr uint8_t kTrailer[] = {'K', 'E', 'S', 'T'};

// One class serves both ends: `sending` chooses between adding and removing the trailer. The
// public results change inside `waiter`, while the callback has its own mutex.
class TrailerTransformer final : public FrameTransformerInterface {
 public:
  explicit TrailerTransformer(bool sending) : sending_(sending) {}

  void transform(std::unique_ptr<TransformableFrameInterface> frame) override {
    auto data = frame->get_data();
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // The cast is unchecked, so this transformer may only be attached to video senders and
    // receivers.
    bool key = static_cast<TransformableVideoFrameInterface*>(frame.get())->is_key_frame();
    bool trailer_found = false;
    if (sending_) {
      bytes.insert(bytes.end(), std::begin(kTrailer), std::end(kTrailer));
    } else if (bytes.size() >= 4 && std::equal(std::begin(kTrailer), std::end(kTrailer), bytes.end() - 4)) {
      // Only an exact trailer is cut off: 104 bytes ending in it become 100. Other data passes
      // unchanged and does not raise `trailers`.
      bytes.resize(bytes.size() - 4);
      trailer_found = true;
    }
    frame->set_data(bytes);
    // The counters change before the frame is handed on, so a frame that has reached the decoder
    // is already counted.
    waiter.update([&] {
      ++frames;
      if (key) ++key_frames;
      if (frames == 1) first_is_key = key;
      if (trailer_found) ++trailers;
      direction = frame->get_direction();
    });
    // The callback is copied under the lock and called outside it, so a callback that registers
    // another one does not deadlock. With none registered, the frame is dropped here.
    std::shared_ptr<TransformedFrameCallback> callback;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
    }
    if (callback) callback->on_transformed_frame(std::move(frame));
  }
  void register_transformed_frame_callback(std::shared_ptr<TransformedFrameCallback> callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  // The stream number is ignored: one callback takes the frames of whichever stream comes, and the
  // latest registration replaces the one before.
  void register_transformed_frame_sink_callback(std::shared_ptr<TransformedFrameCallback> callback, uint32_t) override {
    register_transformed_frame_callback(std::move(callback));
  }

  Waiter waiter;
  int frames = 0;
  int key_frames = 0;
  int trailers = 0;
  bool first_is_key = false;
  TransformableFrameInterface::Direction direction = TransformableFrameInterface::Direction::Unknown;

 private:
  bool sending_;
  std::mutex mutex_;
  std::shared_ptr<TransformedFrameCallback> callback_;
};

TEST(FrameTransformerTest, SenderAndReceiverTransformEveryEncodedFrame) {
  auto factory = loopback_factory();
  ASSERT_TRUE(factory);
  Peer a(factory), b(factory);
  a.connect_to(&b);
  b.connect_to(&a);
  auto source = std::make_shared<VideoTrackSource>();
  auto sender = a.pc->add_track(factory->create_video_track("camera", source), {"s"});
  ASSERT_TRUE(sender);
  // Attached before negotiation, so that the first encoded frame already passes through it;
  // `first_is_key` below depends on that.
  auto send_transformer = std::make_shared<TrailerTransformer>(true);
  (*sender)->set_frame_transformer(send_transformer);
  ASSERT_FALSE(negotiate(a, b));
  ASSERT_TRUE(b.waiter.wait_for([&] { return b.tracks.size() == 1; }));
  auto receiver = b.tracks[0]->receiver();
  auto receive_transformer = std::make_shared<TrailerTransformer>(false);
  // Set before the generator starts, or the first frames would reach the decoder with the trailer
  // still on them.
  receiver->set_frame_transformer(receive_transformer);
  FrameSink sink;
  auto remote = std::dynamic_pointer_cast<VideoTrack>(receiver->track());
  remote->add_or_update_sink(&sink, {});
  FrameGenerator frames(source, 320, 240, 145, 54, 34);
  ASSERT_TRUE(sink.wait_frames(10)) << sink.frames;
  remote->remove_sink(&sink);

  EXPECT_TRUE(send_transformer->first_is_key);
  EXPECT_EQ(send_transformer->direction, TransformableFrameInterface::Direction::Sender);
  EXPECT_EQ(receive_transformer->direction, TransformableFrameInterface::Direction::Receiver);
  EXPECT_GE(receive_transformer->trailers, 10);
  // Equal counts mean that no frame came to the receiver without a trailer, so the sender's
  // transformer skipped none of them.
  EXPECT_EQ(receive_transformer->trailers, receive_transformer->frames);
  // Lossy coding shifts the colour a little, hence the margin of 8. A picture near the generated
  // 145/54/34 shows that the trailer did not harm the data.
  EXPECT_NEAR(sink.centre_y, 145, 8);
  EXPECT_NEAR(sink.centre_u, 54, 8);
  EXPECT_NEAR(sink.centre_v, 34, 8);

  // A keyframe request of the receiver reaches the sender's encoder (RTCP
  // PLI) and the next keyframe passes both transformers.
  int sent_keys = send_transformer->key_frames;
  // `sent_keys` was read before the request, so a higher count means a keyframe sent since then.
  ASSERT_TRUE(receiver->request_key_frame());
  EXPECT_TRUE(send_transformer->waiter.wait_for([&] { return send_transformer->key_frames > sent_keys; }));
}

}  // namespace
}  // namespace kest::engine::testing
