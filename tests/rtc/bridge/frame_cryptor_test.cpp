// Frame cryptors on senders and receivers, chained with the packet trailer,
// and data-packet cryptors, through the bridge's own operations.
#include "rtc/bridge/frame_cryptor.hpp"

#include <gtest/gtest.h>

#include "engine/video/transformable_video_frame.hpp"
#include "rtc/bridge/bridge_peers.hpp"
#include "rtc/bridge/data_packet_cryptor.hpp"
#include "rtc/bridge/packet_trailer.hpp"
#include "rtc/bridge/rtc_runtime.hpp"

namespace kest::rtc::bridge::testing {
namespace {

using Direction = engine::TransformableFrameInterface::Direction;
using Bytes = std::vector<std::uint8_t>;

// Both constants name the same instant: 5 seconds on the 90 kHz video clock is 5 x 90,000 =
// 450,000 ticks. The sending trailer finds its record by the first value, the receiving one by the
// second.
constexpr std::int64_t kPresentationUs = 5'000'000;
constexpr std::uint32_t kRtpTimestamp = 450'000;

Bytes media(std::size_t size) {
  Bytes out(size);
  // The pattern runs from 64 to 160 and then repeats, so it fits a byte, and shifted or missing
  // bytes show up when a frame is compared.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(0x40 + i % 97);
  return out;
}

std::unique_ptr<engine::TransformableFrameInterface> frame(Bytes bytes, Direction direction) {
  engine::EncodedImage image;
  image.data = std::make_shared<const Bytes>(std::move(bytes));
  image.frame_type = engine::VideoFrameType::Key;
  image.codec = engine::VideoCodecType::VP8;
  image.rtp_timestamp = kRtpTimestamp;
  image.presentation_timestamp_us = kPresentationUs;
  // The frame carries both timestamps whatever its direction, so one helper serves the encrypting
  // and the decrypting side.
  return std::make_unique<engine::TransformableVideoFrame>(std::move(image), 77, 96, direction);
}

class Capture final : public engine::TransformedFrameCallback {
 public:
  void on_transformed_frame(std::unique_ptr<engine::TransformableFrameInterface> frame) override {
    // The bytes are copied out because the frame is owned by this call and destroyed when it
    // returns, which would leave a view of its data dangling.
    auto data = frame->get_data();
    frames.emplace_back(data.begin(), data.end());
  }
  std::vector<Bytes> frames;
};

// Held by shared pointer from both the test and the observer, since the cryptor takes ownership of
// the observer and the test still has to read what was recorded.
struct StateEvents {
  Waiter waiter;
  std::vector<std::pair<std::string, std::int32_t>> changes;
};

class RecordingCryptorObserver final : public RtcFrameCryptorObserverWrapper {
 public:
  explicit RecordingCryptorObserver(std::shared_ptr<StateEvents> events) : events_(std::move(events)) {}
  void on_frame_cryption_state_change(std::string participant_id, std::int32_t state) override {
    // The change is recorded inside the waiter's update, so that the test waiting on the same
    // object sees it.
    events_->waiter.update([&] { events_->changes.emplace_back(participant_id, state); });
  }

 private:
  std::shared_ptr<StateEvents> events_;
};

// A factory, one engine sender and one engine receiver (not in a call), and
// a key provider holding the key of participant "alice".
class FrameCryptorBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = loopback_factory();
    ASSERT_TRUE(factory);
    // The engine objects get an empty weak pointer as their connection, so frames reach the
    // transformers through run() and not from a network.
    auto engine_sender = std::make_shared<engine::RtpSender>(engine::MediaType::Video, std::vector<std::string>{},
                                                             std::weak_ptr<engine::PeerConnection>());
    auto engine_receiver = std::make_shared<engine::RtpReceiver>(engine::MediaType::Video, nullptr,
                                                                 std::weak_ptr<engine::PeerConnection>());
    sender = std::make_shared<RtpSender>(factory->runtime(), engine_sender, nullptr);
    receiver = std::make_shared<RtpReceiver>(factory->runtime(), engine_receiver, nullptr);
    KeyProviderOptions options;
    options.key_derivation = 1;
    keys = std::make_shared<KeyProvider>(options);
    // The key sits at index 0, the index with which the fixture's cryptors are created, and one
    // provider serves both directions.
    ASSERT_TRUE(keys->set_key("alice", 0, Bytes{'k', 'e', 'y'}));
  }

  // Runs one frame through what the cryptor installed; what came out.
  std::vector<Bytes> run(FrameCryptor& cryptor, Bytes bytes, Direction direction) {
    // Asks for the installed transformer and not the cryptor's own, so that a chained trailer
    // handler takes part as well.
    auto installed = cryptor.installed_transformer();
    auto capture = std::make_shared<Capture>();
    installed->register_transformed_frame_callback(capture);
    installed->transform(frame(std::move(bytes), direction));
    installed->unregister_transformed_frame_callback();
    // The frames are returned right after transform(), so this helper relies on the transformer
    // calling back before that call returns. A dropped frame shows up as an empty list.
    return capture->frames;
  }

  std::shared_ptr<PeerConnectionFactory> factory;
  std::shared_ptr<RtpSender> sender;
  std::shared_ptr<RtpReceiver> receiver;
  std::shared_ptr<KeyProvider> keys;
};

TEST_F(FrameCryptorBridgeTest, TheTrailerGoesOnInTheClearAfterEncryptionAndComesOffBeforeDecryption) {
  auto encryptor = FrameCryptor::for_sender(*factory, "alice", 0, *keys, *sender);
  auto decryptor = FrameCryptor::for_receiver(*factory, "alice", 0, *keys, *receiver);
  encryptor->set_enabled(true);
  decryptor->set_enabled(true);
  auto send_trailer = PacketTrailerHandler::for_sender(sender->engine_object());
  auto receive_trailer = PacketTrailerHandler::for_receiver(receiver->engine_object());
  // The record has to be stored before the frame runs, under the same presentation timestamp,
  // because that is how the sending side finds what to append.
  send_trailer->store_frame_metadata(kPresentationUs, 1234, 42, Bytes{'x'});
  encryptor->set_packet_trailer(send_trailer);
  decryptor->set_packet_trailer(receive_trailer);

  const auto plain = media(500);
  const auto sent = run(*encryptor, plain, Direction::Sender);
  ASSERT_EQ(sent.size(), 1u);
  // The trailer can be found in the sent bytes without any key, which shows that it was added
  // after encryption.
  const auto trailer = find_trailer(sent[0]);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->record.frame_id, 42u);
  // In front of the trailer: the encrypted frame, ending in IV length and key index.
  const std::span<const std::uint8_t> encrypted(sent[0].data(), sent[0].size() - trailer->length);
  // Of the 30 extra bytes, 12 are the IV, as the length byte below says, and 2 are the IV length
  // and the key index, which leaves 16.
  EXPECT_EQ(encrypted.size(), plain.size() + 30);
  EXPECT_EQ(encrypted[encrypted.size() - 2], 12);
  EXPECT_EQ(encrypted.back(), 0);

  // An exact match means the trailer was cut off first, since leftover trailer bytes would have
  // been taken for the end of the encrypted frame.
  EXPECT_EQ(run(*decryptor, sent[0], Direction::Receiver), std::vector<Bytes>{plain});
  // The lookup comes before last_frame_id(), which reports the frame of the latest lookup.
  EXPECT_EQ(receive_trailer->lookup_frame_metadata(kRtpTimestamp), 1234u);
  EXPECT_EQ(receive_trailer->last_frame_id(), 42u);
}

TEST_F(FrameCryptorBridgeTest, NewCryptorsPassFramesUntilSwitchedOnAndReportStatesByNumber) {
  auto encryptor = FrameCryptor::for_sender(*factory, "alice", 0, *keys, *sender);
  auto decryptor = FrameCryptor::for_receiver(*factory, "alice", 0, *keys, *receiver);
  auto events = std::make_shared<StateEvents>();
  decryptor->register_observer(std::make_unique<RecordingCryptorObserver>(events));
  // No key work happens while the cryptor is switched off, so the frame comes out byte for byte as
  // it went in.
  EXPECT_EQ(run(*encryptor, media(100), Direction::Sender), std::vector<Bytes>{media(100)});

  encryptor->set_enabled(true);
  decryptor->set_enabled(true);
  const auto sent = run(*encryptor, media(100), Direction::Sender);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(run(*decryptor, sent[0], Direction::Receiver), std::vector<Bytes>{media(100)});
  auto changed = sent[0];
  // A single flipped bit is enough for the frame to be dropped rather than passed on damaged.
  changed[50] ^= 1;
  EXPECT_TRUE(run(*decryptor, changed, Direction::Receiver).empty());
  ASSERT_TRUE(events->waiter.wait_for([&] { return events->changes.size() >= 2; }, 10s));
  // State 1 follows the frame that decrypted and state 3 the changed one. The frame sent before
  // switching on never went to the decryptor, so it adds no entry.
  EXPECT_EQ(events->changes[0], (std::pair<std::string, std::int32_t>{"alice", 1}));
  EXPECT_EQ(events->changes[1], (std::pair<std::string, std::int32_t>{"alice", 3}));
}

TEST_F(FrameCryptorBridgeTest, AnEmptyTrailerChangesNothingAndASecondChainReplacesTheFirst) {
  auto encryptor = FrameCryptor::for_sender(*factory, "alice", 0, *keys, *sender);
  encryptor->set_packet_trailer(nullptr);
  EXPECT_EQ(encryptor->installed_transformer(), encryptor->engine_transformer());

  encryptor->set_packet_trailer(PacketTrailerHandler::for_sender(sender->engine_object()));
  // Kept weak so that the test itself does not hold the chain. The lock() in the next line makes a
  // temporary reference that ends with its statement.
  std::weak_ptr<engine::FrameTransformerInterface> first = encryptor->installed_transformer();
  EXPECT_NE(first.lock(), encryptor->engine_transformer());
  encryptor->set_packet_trailer(PacketTrailerHandler::for_sender(sender->engine_object()));
  // The sender holds the second chain now, so nothing holds the first.
  EXPECT_TRUE(first.expired());
}

TEST(DataPacketCryptorBridge, OnlyTheLowByteOfTheKeyIndexCountsAndFailuresSayWhichWay) {
  KeyProviderOptions options;
  options.key_derivation = 1;
  KeyProvider keys(options);
  ASSERT_TRUE(keys.set_key("bob", 3, Bytes{'k'}));
  DataPacketCryptor cryptor(0, keys);
  const Bytes payload{'h', 'i'};
  auto packet = cryptor.encrypt("bob", 3, payload);
  EXPECT_EQ(packet.key_index, 3u);
  EXPECT_EQ(cryptor.decrypt("bob", packet), payload);
  // 259 is 256 + 3, so its low byte is 3 and decryption still picks bob's key.
  packet.key_index = 259;
  EXPECT_EQ(cryptor.decrypt("bob", packet), payload);

  packet.data[0] ^= 1;
  try {
    cryptor.decrypt("bob", packet);
    ADD_FAILURE() << "a changed packet decrypted";
  } catch (const BridgeException& e) {
    EXPECT_STREQ(e.what(), "Failed to decrypt data packet: authentication failed");
  }
  try {
    // Encryption takes the index whole: 259 is not cut down to 3, and the message reports it
    // unchanged.
    cryptor.encrypt("bob", 259, payload);
    ADD_FAILURE() << "an index past the ring encrypted";
  } catch (const BridgeException& e) {
    EXPECT_STREQ(e.what(), "Failed to encrypt data packet: no key at index 259");
  }
}

}  // namespace
}  // namespace kest::rtc::bridge::testing
