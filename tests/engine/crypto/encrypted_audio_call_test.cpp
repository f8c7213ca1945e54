// Encrypted Opus on a loopback call: the receiver with the sender's key hears
// the tone, a receiver with another key gets no packet to its decoder.
#include <gtest/gtest.h>

#include "engine/audio/audio_peers.hpp"
#include "engine/crypto/crypto_bytes.hpp"
#include "engine/crypto/crypto_frames.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;

struct EncryptedAudioCall {
  explicit EncryptedAudioCall(const std::vector<std::uint8_t>& receiver_key)
      : sender_factory(audio_factory(AudioMixer::create())), receiver_factory(audio_factory(AudioMixer::create())) {
    KeyProviderOptions options;
    options.key_derivation = KeyDerivation::Hkdf;
    sender_keys = std::make_shared<KeyProvider>(options);
    receiver_keys = std::make_shared<KeyProvider>(options);
    sender_keys->set_key("alice", 0, bytes_of("call key"));
    receiver_keys->set_key("alice", 0, receiver_key);
  }

  // The remote track, with the decryptor installed before anyone listens; null when the call does not come up.
  std::shared_ptr<AudioTrack> start() {
    if (!sender_factory || !receiver_factory) return nullptr;
    sender = std::make_unique<Peer>(sender_factory);
    receiver = std::make_unique<Peer>(receiver_factory);
    sender->connect_to(receiver.get());
    receiver->connect_to(sender.get());
    auto added = sender->pc->add_track(std::make_shared<AudioTrack>("tone", std::make_shared<ToneSource>(440)), {"s"});
    if (!added) return nullptr;
    encryptor = std::make_shared<FrameCryptorTransformer>(sender_factory->signaling_thread(), "alice", MediaType::Audio,
                                                          FrameCryptorAlgorithm::AesGcm, sender_keys);
    (*added)->set_frame_transformer(encryptor);
    if (negotiate(*sender, *receiver)) return nullptr;
    if (!receiver->waiter.wait_for([&] { return !receiver->tracks.empty(); })) return nullptr;
    auto engine_receiver = receiver->tracks.front()->receiver();
    decryptor = std::make_shared<FrameCryptorTransformer>(
        receiver_factory->signaling_thread(), "alice", MediaType::Audio, FrameCryptorAlgorithm::AesGcm, receiver_keys);
    engine_receiver->set_frame_transformer(decryptor);
    return std::dynamic_pointer_cast<AudioTrack>(engine_receiver->track());
  }

  std::shared_ptr<PeerConnectionFactory> sender_factory, receiver_factory;
  std::shared_ptr<KeyProvider> sender_keys, receiver_keys;
  std::shared_ptr<FrameCryptorTransformer> encryptor, decryptor;
  std::unique_ptr<Peer> sender, receiver;
};

TEST(EncryptedAudioCallTest, TheKeyHolderHearsTheTone) {
  EncryptedAudioCall call(bytes_of("call key"));
  auto remote = call.start();
  ASSERT_TRUE(remote);
  AudioCollector collector;
  remote->add_sink(&collector);
  ASSERT_TRUE(collector.wait_seconds(1)) << "less than 1 s of sound arrived";
  remote->remove_sink(&collector);
  EXPECT_NEAR(collector.frequency(), 440, 5);
  EXPECT_EQ(call.decryptor->dropped_frames(), 0u);
}

TEST(EncryptedAudioCallTest, AnotherKeyGetsNoPacketToTheDecoder) {
  EncryptedAudioCall call(bytes_of("not the call key"));
  auto remote = call.start();
  ASSERT_TRUE(remote);
  AudioCollector collector;
  remote->add_sink(&collector);
  // Nothing signals a drop: poll the count, bounded. 50 packets are a second of sound.
  for (int i = 0; i < 200 && call.decryptor->dropped_frames() < 50; ++i) std::this_thread::sleep_for(100ms);
  remote->remove_sink(&collector);
  ASSERT_GE(call.decryptor->dropped_frames(), 50u);
  // No sound at all, or sound without the tone.
  bool heard_any = false;
  collector.waiter.update([&] { heard_any = collector.channels > 0; });
  if (heard_any) EXPECT_LT(collector.frequency(), 1) << "a tone came through";
}

}  // namespace
}  // namespace kest::engine::testing
