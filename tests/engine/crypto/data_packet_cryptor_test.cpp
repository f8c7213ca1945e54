// Data-packet encryption: payloads out and back, and what a wrong key, a
// changed byte or a ratcheted sender do.
#include "engine/crypto/data_packet_cryptor.hpp"

#include <gtest/gtest.h>

#include "engine/crypto/crypto_bytes.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;

// HKDF avoids the many iterations of PBKDF2, which keeps key setup quick. The window of 2 is what
// the ratchet test counts on: two steps are followed, three are not.
KeyProviderOptions fast_options() {
  KeyProviderOptions options;
  options.key_derivation = KeyDerivation::Hkdf;
  options.ratchet_window_size = 2;
  return options;
}

TEST(DataPacketCryptorTest, PacketsDecryptUnlessAByteOrTheKeyIsWrong) {
  auto sender_keys = std::make_shared<KeyProvider>(fast_options());
  auto receiver_keys = std::make_shared<KeyProvider>(fast_options());
  ASSERT_TRUE(sender_keys->set_key("bob", 3, bytes_of("packet key")));
  ASSERT_TRUE(receiver_keys->set_key("bob", 3, bytes_of("packet key")));
  DataPacketCryptor sender(FrameCryptorAlgorithm::AesGcm, sender_keys);
  DataPacketCryptor receiver(FrameCryptorAlgorithm::AesGcm, receiver_keys);

  const auto payload = bytes_of("{\"message\":\"hello\"}");
  auto packet = sender.encrypt("bob", 3, payload);
  ASSERT_TRUE(packet) << packet.error();
  EXPECT_EQ(packet->key_index, 3);
  EXPECT_EQ(packet->iv.size(), 12u);
  // GCM appends a 16-byte tag and does not pad, so the 19-byte payload becomes 35 bytes.
  EXPECT_EQ(packet->data.size(), payload.size() + 16);
  EXPECT_EQ(receiver.decrypt("bob", *packet), payload);
  // Two packets never share an IV.
  EXPECT_NE(sender.encrypt("bob", 3, payload)->iv, packet->iv);

  struct Case {
    const char* name;
    EncryptedPacket packet;
    const char* error;
  };
  // The cases start from copies of the good packet and change one thing, so an error can only come
  // from that change. Byte 2 lies in the ciphertext, ahead of the tag.
  auto changed = *packet;
  changed.data[2] ^= 1;
  auto other_iv = *packet;
  other_iv.iv[0] ^= 1;
  auto unknown_index = *packet;
  unknown_index.key_index = 4;
  auto short_iv = *packet;
  short_iv.iv.resize(8);
  auto no_tag = *packet;
  // One byte less than the tag, the longest input that cannot hold it.
  no_tag.data.resize(15);
  const Case cases[] = {
      {"changed ciphertext", changed, "authentication failed"},
      {"changed IV", other_iv, "authentication failed"},
      {"no key at the index", unknown_index, "no key at index 4"},
      {"short IV", short_iv, "IV of 8 bytes"},
      {"shorter than the tag", no_tag, "packet shorter than its tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = receiver.decrypt("bob", c.packet);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Replaces the key at the same index for the receiver only. The packet that opened before must
  // now fail, while the sender's provider is left as it was for the checks below.
  ASSERT_TRUE(receiver_keys->set_key("bob", 3, bytes_of("another key")));
  EXPECT_EQ(receiver.decrypt("bob", *packet).error(), "authentication failed");
  EXPECT_EQ(sender.encrypt("bob", 9, payload).error(), "no key at index 9");
  EXPECT_EQ(DataPacketCryptor(FrameCryptorAlgorithm::AesCbc, sender_keys).encrypt("bob", 3, payload).error(),
            "unsupported algorithm");
}

TEST(DataPacketCryptorTest, ARatchetedSenderIsFollowedWithinTheWindow) {
  auto sender_keys = std::make_shared<KeyProvider>(fast_options());
  auto receiver_keys = std::make_shared<KeyProvider>(fast_options());
  ASSERT_TRUE(sender_keys->set_key("bob", 0, bytes_of("packet key")));
  ASSERT_TRUE(receiver_keys->set_key("bob", 0, bytes_of("packet key")));
  DataPacketCryptor sender(FrameCryptorAlgorithm::AesGcm, sender_keys);
  DataPacketCryptor receiver(FrameCryptorAlgorithm::AesGcm, receiver_keys);

  // Puts the sender two steps ahead of the receiver, exactly the window.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sender_keys->ratchet_key("bob", 0));
  EXPECT_EQ(receiver.decrypt("bob", *sender.encrypt("bob", 0, bytes_of("two steps"))), bytes_of("two steps"));
  // Decrypting moved the receiver's stored key forward too, so the two sides are level again and
  // the next count starts from here.
  EXPECT_EQ(*receiver_keys->export_key("bob", 0), *sender_keys->export_key("bob", 0));

  // The sender is now at step 5 and the receiver at step 2. The gap of 3 is one more than the
  // window allows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender_keys->ratchet_key("bob", 0));
  EXPECT_FALSE(receiver.decrypt("bob", *sender.encrypt("bob", 0, bytes_of("three steps"))));
}

}  // namespace
}  // namespace kest::engine::testing
