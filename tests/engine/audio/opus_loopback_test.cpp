// Two peer connections on loopback: a tone sent as Opus by one is heard,
// with the same frequency, from the other's remote track and playout mixer.
#include <gtest/gtest.h>

#include "engine/audio/audio_peers.hpp"

namespace kest::engine::testing {
namespace {

TEST(OpusLoopback, AToneSentByOnePeerIsHeardByTheOtherWithItsFrequency) {
  auto receiver_mixer = AudioMixer::create();
  auto sender_factory = audio_factory(AudioMixer::create());
  auto receiver_factory = audio_factory(receiver_mixer);
  ASSERT_TRUE(sender_factory && receiver_factory);
  Peer sender(sender_factory);
  Peer receiver(receiver_factory);
  ASSERT_TRUE(sender.pc && receiver.pc);
  sender.connect_to(&receiver);
  receiver.connect_to(&sender);

  auto source = std::make_shared<ToneSource>(440);
  ASSERT_TRUE(sender.pc->add_track(std::make_shared<AudioTrack>("tone", source), {"stream"}));
  auto failure = negotiate(sender, receiver);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(receiver.waiter.wait_for([&] { return !receiver.tracks.empty(); }));
  auto remote = std::dynamic_pointer_cast<AudioTrack>(receiver.tracks.front()->receiver()->track());
  ASSERT_NE(remote, nullptr);
  AudioCollector collector;
  remote->add_sink(&collector);
  ASSERT_TRUE(collector.wait_seconds(1)) << "less than 1 s of sound arrived";
  remote->remove_sink(&collector);
  EXPECT_EQ(collector.rate, 48000);
  EXPECT_EQ(collector.channels, 2u);
  EXPECT_NEAR(collector.frequency(), 440, 5);

  // The remote track plays through the receiver's playout mixer.
  std::vector<int16_t> played;
  AudioFrame frame;
  for (int i = 0; i < 15; ++i) {
    receiver_mixer->mix(1, 48000, &frame);
    played.insert(played.end(), frame.data().begin(), frame.data().end());
  }
  EXPECT_NEAR(measure_frequency(played, 1, 48000), 440, 5);
}

}  // namespace
}  // namespace kest::engine::testing
