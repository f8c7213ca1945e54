// The typed face of end-to-end encryption: the state callback's slot, the
// unknown-state stop, and data-packet errors in the typed words.
#include "rtc/frame_cryptor.hpp"

#include <gtest/gtest.h>

#include "engine/test_peer.hpp"
#include "engine/video/transformable_video_frame.hpp"
#include "rtc/bridge/rtc_runtime.hpp"

namespace kest::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameCryptorTyped, StateChangesReachTheCallbackOnlyWhileOneIsSet) {
  PeerConnectionFactory factory;
  auto engine_receiver =
      std::make_shared<engine::RtpReceiver>(engine::MediaType::Video, nullptr, std::weak_ptr<engine::PeerConnection>());
  RtpReceiver receiver(std::make_shared<bridge::RtpReceiver>(factory.handle()->runtime(), engine_receiver, nullptr));
  KeyProvider keys({.key_derivation = KeyDerivation::Hkdf});
  // Gives alice a key at index 0 only, which leaves index 5 without one for the second half of the
  // test.
  ASSERT_TRUE(keys.set_key("alice", 0, Bytes{'k'}));
  auto cryptor = FrameCryptor::for_receiver(factory, "alice", EncryptionAlgorithm::AesGcm, keys, receiver);
  cryptor.set_enabled(true);

  // The state change is delivered on another thread, so the list is filled under the waiter and
  // the test waits for it instead of reading at once.
  engine::testing::Waiter waiter;
  std::vector<std::pair<std::string, FrameCryptionState>> seen;
  cryptor.set_state_callback([&](std::string participant_id, FrameCryptionState state) {
    waiter.update([&] { seen.emplace_back(std::move(participant_id), state); });
  });
  auto transformer = cryptor.handle()->installed_transformer();
  // Hands the frame straight to the installed transformer, so no connection or network is needed.
  auto receive = [&](Bytes bytes) {
    engine::EncodedImage image;
    image.data = std::make_shared<const Bytes>(std::move(bytes));
    image.codec = engine::VideoCodecType::VP8;
    transformer->transform(std::make_unique<engine::TransformableVideoFrame>(
        image, 1, 96, engine::TransformableFrameInterface::Direction::Receiver));
  };
  // A frame that cannot be ours is dropped: DecryptionFailed.
  receive(Bytes(64, 0x55));
  ASSERT_TRUE(waiter.wait_for([&] { return !seen.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(seen[0], (std::pair<std::string, FrameCryptionState>{"alice", FrameCryptionState::DecryptionFailed}));

  // Without a callback the next change (no key at index 5) goes nowhere.
  cryptor.set_state_callback(nullptr);
  Bytes index_5(64, 0x55);
  index_5[62] = 12;
  // The last byte of the frame names the key index, so this frame asks for key 5.
  index_5[63] = 5;
  receive(index_5);
  // State changes are delivered on the signaling thread. An empty blocking call returns only after
  // the work queued there before it, so a callback wrongly made would be in the list by now;
  // without it the check could pass too early.
  factory.handle()->runtime()->signaling_thread()->blocking_call([] {});
  EXPECT_EQ(seen.size(), 1u);
}

TEST(FrameCryptorTypedDeathTest, AStateAboveSixStopsTheProcess) {
  EXPECT_EQ(frame_cryption_state(5), FrameCryptionState::KeyRatcheted);
  // The abort happens in a child process, so the test run itself goes on.
  EXPECT_DEATH(frame_cryption_state(7), "unknown frame cyrptor FrameCryptionState");
}

TEST(DataPacketCryptorTyped, PacketsRoundTripAndFailuresReadInTypedWords) {
  KeyProvider keys({.key_derivation = KeyDerivation::Hkdf});
  ASSERT_TRUE(keys.set_key("bob", 3, Bytes{'p', 'k'}));
  DataPacketCryptor cryptor(EncryptionAlgorithm::AesGcm, keys);
  const Bytes payload{'d', 'a', 't', 'a'};
  auto packet = cryptor.encrypt("bob", 3, payload);
  ASSERT_TRUE(packet) << packet.error();
  EXPECT_EQ(packet->key_index, 3u);
  EXPECT_EQ(cryptor.decrypt("bob", *packet), payload);
  auto widened = *packet;
  // Only the low byte of the index counts: 259 is 256 + 3, so the packet still opens with key 3.
  widened.key_index = 259;
  EXPECT_EQ(cryptor.decrypt("bob", widened), payload);

  auto corrupted = *packet;
  // One flipped bit is enough, since AES-GCM authenticates the whole packet and gives back no
  // partly decrypted data.
  corrupted.data.back() ^= 1;
  EXPECT_EQ(cryptor.decrypt("bob", corrupted).error(),
            "Decryption failed: Failed to decrypt data packet: authentication failed");
  // The error text has two parts, which operation failed and then the reason.
  EXPECT_EQ(cryptor.encrypt("bob", 9, payload).error(),
            "Encryption failed: Failed to encrypt data packet: no key at index 9");
  // The cryptor can be made with AES-CBC; the refusal comes only on use, although key 3 exists.
  EXPECT_EQ(DataPacketCryptor(EncryptionAlgorithm::AesCbc, keys).encrypt("bob", 3, payload).error(),
            "Encryption failed: Failed to encrypt data packet: unsupported algorithm");
}

TEST(KeyProviderTyped, KeysRatchetAndExportAsBytesAndAbsentKeysAsNone) {
  KeyProvider keys({.key_derivation = KeyDerivation::Hkdf});
  EXPECT_FALSE(keys.export_key("carol", 0));
  EXPECT_FALSE(keys.ratchet_key("carol", 0));
  // Valid indexes run from 0 to 15. Setting a key outside them returns false.
  EXPECT_FALSE(keys.set_key("carol", 16, Bytes{'k'}));  // past the ring of 16
  ASSERT_TRUE(keys.set_key("carol", 0, Bytes{'k'}));
  EXPECT_EQ(keys.export_key("carol", 0), Bytes{'k'});
  // Ratcheting returns the new key and also stores it in place of the old: a key of one byte
  // becomes one of 32, and the export below gives the same bytes.
  const auto ratcheted = keys.ratchet_key("carol", 0);
  ASSERT_TRUE(ratcheted);
  EXPECT_EQ(ratcheted->size(), 32u);
  EXPECT_EQ(keys.export_key("carol", 0), ratcheted);
  // Shared keys are held apart from those of participants, so carol's key at index 0 does not
  // count here.
  EXPECT_FALSE(keys.export_shared_key(0));
  ASSERT_TRUE(keys.set_shared_key(0, Bytes{'s'}));
  EXPECT_EQ(keys.export_shared_key(0), Bytes{'s'});
}

}  // namespace
}  // namespace kest::rtc
