// Two peer connections on loopback: a tone sent as Opus by one is heard,
// with the same frequency, from the other's remote track and playout mixer.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/audio_branch_factory.hpp"
#include "engine/audio/tone.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine {
namespace {

using namespace std::chrono_literals;

// A local source that the test pushes sound into.
class PushSource final : public LocalAudioSource {
 public:
  void add_sink(AudioTrackSinkInterface* sink) override { broadcaster_.add_sink(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) override { broadcaster_.remove_sink(sink); }
  void push(const std::vector<int16_t>& block) { broadcaster_.on_data(block.data(), 48000, 1, block.size()); }

 private:
  AudioBroadcaster broadcaster_;
};

class Collector final : public AudioTrackSinkInterface {
 public:
  void on_data(const void* data, int, int sample_rate, std::size_t channels, std::size_t frames) override {
    auto* samples = static_cast<const int16_t*>(data);
    waiter.update([&] {
      rate = sample_rate;
      this->channels = channels;
      heard.insert(heard.end(), samples, samples + frames * channels);
    });
  }
  testing::Waiter waiter;
  std::vector<int16_t> heard;
  int rate = 0;
  std::size_t channels = 0;
};

std::shared_ptr<PeerConnectionFactory> audio_factory(std::shared_ptr<AudioMixer> mixer) {
  PeerConnectionFactoryDependencies deps;
  deps.media_branches.push_back(std::make_shared<AudioBranchFactory>(nullptr, std::move(mixer)));
  deps.ice_local_addresses = {"127.0.0.1"};
  return PeerConnectionFactory::create(std::move(deps));
}

TEST(OpusLoopback, AToneSentByOnePeerIsHeardByTheOtherWithItsFrequency) {
  auto receiver_mixer = AudioMixer::create();
  auto sender_factory = audio_factory(AudioMixer::create());
  auto receiver_factory = audio_factory(receiver_mixer);
  ASSERT_TRUE(sender_factory && receiver_factory);
  testing::Peer sender(sender_factory);
  testing::Peer receiver(receiver_factory);
  ASSERT_TRUE(sender.pc && receiver.pc);
  sender.connect_to(&receiver);
  receiver.connect_to(&sender);

  auto source = std::make_shared<PushSource>();
  ASSERT_TRUE(sender.pc->add_track(std::make_shared<AudioTrack>("tone", source), {"stream"}));
  auto failure = testing::negotiate(sender, receiver);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(receiver.waiter.wait_for([&] { return !receiver.tracks.empty(); }));
  auto remote = std::dynamic_pointer_cast<AudioTrack>(receiver.tracks.front()->receiver()->track());
  ASSERT_NE(remote, nullptr);
  Collector collector;
  remote->add_sink(&collector);

  // The tone is made in real time, 10 ms a block, until 1 s of it has been
  // heard (or 20 s have passed).
  testing::Tone tone(440, 48000);
  std::vector<int16_t> block(480);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto next = std::chrono::steady_clock::now();
  bool heard_enough = false;
  while (!heard_enough && std::chrono::steady_clock::now() < deadline) {
    tone.fill(block.data(), 480, 1);
    source->push(block);
    next += 10ms;
    heard_enough = collector.waiter.wait_for([&] { return collector.heard.size() >= 48000 * 2; },
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 next - std::chrono::steady_clock::now()));
  }
  remote->remove_sink(&collector);
  ASSERT_TRUE(heard_enough) << "less than 1 s of sound arrived";
  EXPECT_EQ(collector.rate, 48000);
  EXPECT_EQ(collector.channels, 2u);
  std::span<const int16_t> last_half(collector.heard.end() - 48000, collector.heard.end());
  EXPECT_NEAR(testing::measure_frequency(last_half, 2, 48000), 440, 5);

  // The remote track plays through the receiver's playout mixer.
  std::vector<int16_t> played;
  AudioFrame frame;
  for (int i = 0; i < 15; ++i) {
    receiver_mixer->mix(1, 48000, &frame);
    played.insert(played.end(), frame.data().begin(), frame.data().end());
  }
  EXPECT_NEAR(testing::measure_frequency(played, 1, 48000), 440, 5);
}

}  // namespace
}  // namespace kest::engine
