// The frame-crypto transformer on its own: frames in, frames (or nothing) out,
// states reported on the signaling thread.
#include "engine/crypto/frame_crypto_transformer.hpp"

#include <gtest/gtest.h>

#include "engine/crypto/crypto_bytes.hpp"
#include "engine/crypto/crypto_frames.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;
using State = FrameCryptionState;
using Direction = TransformableFrameInterface::Direction;

// Input key material, not the AES key itself: a provider derives the frame key from it, so two
// providers given the same bytes and options agree.
const std::vector<std::uint8_t> kKey = bytes_of("a shared passphrase");

// The tests below count on these numbers. A tolerance of 3 means the fourth failure gives the key
// up, and a window of 4 means four ratchet steps can be followed but five cannot. HKDF has no
// iteration count, which keeps the many key set-ups and ratchets cheap compared with PBKDF2.
KeyProviderOptions fast_options() {
  KeyProviderOptions options;
  options.key_derivation = KeyDerivation::Hkdf;
  options.failure_tolerance = 3;
  options.ratchet_window_size = 4;
  return options;
}

// One sending and one receiving transformer for participant "alice", each
// with its own key provider.
class FrameCryptorTransformerTest : public ::testing::Test {
 protected:
  // Must run before a test waits for a state, because wait_states depends on reports delivered
  // through this thread.
  void SetUp() override { signaling.start(); }
  // TearDown runs while the fixture's members still exist, so a report handled up to this point
  // finds its state log alive.
  void TearDown() override { signaling.stop(); }

  // Builds a transformer for "alice" that reports to `log` and delivers to `capture`. Both are
  // borrowed, so the caller keeps them alive for as long as the transformer may use them.
  std::shared_ptr<FrameCryptorTransformer> make(std::shared_ptr<KeyProvider> keys, StateLog& log, FrameCapture& capture,
                                                MediaType type = MediaType::Video,
                                                FrameCryptorAlgorithm algorithm = FrameCryptorAlgorithm::AesGcm) {
    auto transformer = std::make_shared<FrameCryptorTransformer>(&signaling, "alice", type, algorithm, keys);
    // The empty deleter makes a shared_ptr that owns nothing. The log is a fixture member or a
    // local of the test, and the default deleter would call delete on an object that did not come
    // from new.
    transformer->register_observer(std::shared_ptr<StateLog>(&log, [](StateLog*) {}));
    transformer->register_transformed_frame_callback(std::shared_ptr<FrameCapture>(&capture, [](FrameCapture*) {}));
    return transformer;
  }
  // Call this first in a test that uses encrypt() or decrypt(), since both pointers are null until
  // then. The providers are separate on purpose: ratcheting or replacing a key on one side leaves
  // the other side as it was, which the wrong-key and ratchet tests need.
  void make_pair(KeyProviderOptions options = fast_options()) {
    sender_keys = std::make_shared<KeyProvider>(options);
    receiver_keys = std::make_shared<KeyProvider>(options);
    ASSERT_TRUE(sender_keys->set_key("alice", 0, kKey));
    ASSERT_TRUE(receiver_keys->set_key("alice", 0, kKey));
    encryptor = make(sender_keys, sender_states, sent);
    decryptor = make(receiver_keys, receiver_states, received);
  }
  std::vector<std::uint8_t> encrypt(std::vector<std::uint8_t> plain, bool key_frame = true) {
    encryptor->transform(video_frame(std::move(plain), key_frame, Direction::Sender));
    auto out = sent.take();
    EXPECT_EQ(out.size(), 1u);
    // Falls back to an empty vector when nothing came out, so a missing frame is recorded by the
    // check above instead of reading front() of an empty list.
    return out.empty() ? std::vector<std::uint8_t>{} : out.front();
  }
  // What the receiver hands on for one frame: nothing, or one frame.
  std::vector<std::vector<std::uint8_t>> decrypt(std::vector<std::uint8_t> sealed, bool key_frame = true) {
    decryptor->transform(video_frame(std::move(sealed), key_frame, Direction::Receiver));
    return received.take();
  }

  // Declared first and therefore destroyed last, after the transformers that were given its
  // address.
  Thread signaling{"signaling_thread"};
  std::shared_ptr<KeyProvider> sender_keys, receiver_keys;
  std::shared_ptr<FrameCryptorTransformer> encryptor, decryptor;
  FrameCapture sent, received;
  StateLog sender_states, receiver_states;
};

TEST_F(FrameCryptorTransformerTest, EncryptedFramesOfEveryKindDecryptToTheOriginal) {
  make_pair();
  struct Case {
    const char* name;
    VideoCodecType codec;
    bool key_frame;
    std::vector<std::uint8_t> frame;
  };
  // 0x65 & 0x1f is 5, an IDR slice, so the clear part is the first six bytes and the zeros after
  // it are encrypted. The start code has four bytes because sealing lengthens three-byte codes,
  // and the frame would then not come back equal to the original.
  std::vector<std::uint8_t> h264 = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 2, 3};
  const Case cases[] = {{"vp8 key", VideoCodecType::VP8, true, pattern(1200)},
                        {"vp8 delta", VideoCodecType::VP8, false, pattern(300)},
                        {"vp9", VideoCodecType::VP9, false, pattern(500)},
                        {"h264", VideoCodecType::H264, true, h264}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    encryptor->transform(video_frame(c.frame, c.key_frame, Direction::Sender, c.codec));
    auto sealed = sent.take();
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_NE(sealed[0], c.frame);
    decryptor->transform(video_frame(sealed[0], c.key_frame, Direction::Receiver, c.codec));
    EXPECT_EQ(received.take(), Frames{c.frame});
  }

  FrameCapture sent_audio, received_audio;
  // The audio pair reuses the video pair's providers and state logs but has captures of its own,
  // which is why the logs below hold two entries while the frames stay apart.
  auto audio_out = make(sender_keys, sender_states, sent_audio, MediaType::Audio);
  auto audio_in = make(receiver_keys, receiver_states, received_audio, MediaType::Audio);
  const auto opus = pattern(80);
  audio_out->transform(std::make_unique<TestAudioFrame>(opus, Direction::Sender));
  auto sealed = sent_audio.take();
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(sealed[0][0], opus[0]);  // the TOC byte stays readable
  // The 30 extra bytes are a 16-byte tag, a 12-byte IV and the two trailer bytes (IV length and
  // key index), so 80 bytes become 110.
  EXPECT_EQ(sealed[0].size(), opus.size() + 30);
  audio_in->transform(std::make_unique<TestAudioFrame>(sealed[0], Direction::Receiver));
  EXPECT_EQ(received_audio.take(), Frames{opus});

  // One report per transformer, video and audio.
  EXPECT_EQ(sender_states.wait_states(2), (std::vector{State::Ok, State::Ok}));
  EXPECT_EQ(receiver_states.wait_states(2), (std::vector{State::Ok, State::Ok}));
  EXPECT_EQ(receiver_states.participants, (std::vector<std::string>{"alice", "alice"}));
  EXPECT_EQ(decryptor->dropped_frames(), 0u);
}

TEST_F(FrameCryptorTransformerTest, WrongKeysAndChangedFramesAreDroppedAndCountedUntilTheKeyIsGivenUp) {
  make_pair();
  // Replaces the key at the index the sender uses. The receiver still finds a key for the frame,
  // so what fails is decryption and not the key lookup.
  ASSERT_TRUE(receiver_keys->set_key("alice", 0, bytes_of("another passphrase")));
  const auto sealed = encrypt(pattern(600));
  auto handler = receiver_keys->key_handler("alice");
  // Attempts 1 to 3 are within the tolerance. The fourth is still tried and counted, and it brings
  // the count to 4, which is past 3.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(decrypt(sealed).empty());
    EXPECT_EQ(handler->failure_count(0), i);
  }
  // Past the tolerance of 3 the key is given up: frames are dropped without trying it.
  EXPECT_TRUE(decrypt(sealed).empty());
  // The count stands still because the fifth frame was not tried against the key.
  EXPECT_EQ(handler->failure_count(0), 4);
  // Drops are counted whatever their cause: four failed attempts plus the one frame that was
  // skipped.
  EXPECT_EQ(decryptor->dropped_frames(), 5u);
  // Five drops give two reports, because a state is reported when it changes and not once per
  // frame. A key that was given up reads as MissingKey.
  EXPECT_EQ(receiver_states.wait_states(2), (std::vector{State::DecryptionFailed, State::MissingKey}));

  // The right key brings decryption back; a changed byte still fails.
  ASSERT_TRUE(receiver_keys->set_key("alice", 0, kKey));
  EXPECT_EQ(decrypt(sealed).size(), 1u);
  auto changed = sealed;
  // Byte 200 of the 600 media bytes lies in the ciphertext, past the clear header and before the
  // tag.
  changed[200] ^= 0x80;
  EXPECT_TRUE(decrypt(changed).empty());
  // The log accumulates, so the first two entries are those checked above and the last two come
  // from the restored key and the changed byte.
  EXPECT_EQ(receiver_states.wait_states(4),
            (std::vector{State::DecryptionFailed, State::MissingKey, State::Ok, State::DecryptionFailed}));
}

TEST_F(FrameCryptorTransformerTest, ShortFramesAndUnknownKeyIndexesAreDropped) {
  make_pair();
  const auto sealed = encrypt(pattern(100));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    State state;
  };
  auto index_5 = sealed;
  // The last byte of a sealed frame is the key index. Changing it yields MissingKey and not
  // DecryptionFailed, since the lookup comes before any attempt to decrypt.
  index_5.back() = 5;  // inside the ring, but no key there
  auto index_200 = sealed;
  index_200.back() = 200;  // past the ring of 16
  // The smallest sealed key frame is 10 clear bytes, 16 of tag, 12 of IV and 2 of trailer, 40 in
  // all. The first case is cut to 39, one byte short.
  const Case cases[] = {
      {"no room for tag, IV and trailer", {sealed.begin(), sealed.begin() + 39}, State::DecryptionFailed},
      {"a single byte", {0x12}, State::DecryptionFailed},
      {"unknown key index", index_5, State::MissingKey},
      {"key index past the ring", index_200, State::MissingKey},
  };
  // Grows by one per case: the bad frame is dropped, and the good frame that follows must not add
  // to the count.
  std::uint64_t dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decrypt(c.frame).empty());
    EXPECT_EQ(decryptor->dropped_frames(), ++dropped);
    EXPECT_EQ(receiver_states.wait_states(1).back(), c.state);
    EXPECT_EQ(decrypt(sealed).size(), 1u);  // back to Ok between cases
    // Waits until the Ok has arrived before clearing. A late one would otherwise land in the next
    // case's log and be taken for its state.
    receiver_states.wait_states(2);
    // The log is written from the signaling thread, so it is cleared inside the waiter's update.
    // The Ok before it matters too: the first two cases share a state, and a repeat without a
    // change would not be reported.
    receiver_states.waiter.update([&] { receiver_states.states.clear(); });
  }
}

TEST_F(FrameCryptorTransformerTest, ReceiversFollowASenderThatRatchetsWithinTheWindow) {
  make_pair();
  // The second round starts from the key the receiver adopted in the first, so 4 steps are exactly
  // the window even though the sender is then 5 steps from its original key.
  for (int steps : {1, 4}) {
    SCOPED_TRACE(steps);
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(sender_keys->ratchet_key("alice", 0));
    // The first frame makes the receiver ratchet forward and reports KeyRatcheted. The next one
    // opens with the adopted key and reports Ok, which gives the pairs checked below.
    EXPECT_EQ(decrypt(encrypt(pattern(200))).size(), 1u);
    EXPECT_EQ(decrypt(encrypt(pattern(200))).size(), 1u);
    // Equal exports show that the receiver stored the ratcheted key and did not just use it for
    // one frame.
    EXPECT_EQ(*receiver_keys->export_key("alice", 0), *sender_keys->export_key("alice", 0));
  }
  EXPECT_EQ(receiver_states.wait_states(4),
            (std::vector{State::KeyRatcheted, State::Ok, State::KeyRatcheted, State::Ok}));

  // Five steps at once is past the window of 4: dropped, and the receiver keeps its key.
  const auto before = *receiver_keys->export_key("alice", 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender_keys->ratchet_key("alice", 0));
  EXPECT_TRUE(decrypt(encrypt(pattern(200))).empty());
  EXPECT_EQ(*receiver_keys->export_key("alice", 0), before);
  EXPECT_EQ(receiver_states.wait_states(5).back(), State::DecryptionFailed);
}

TEST_F(FrameCryptorTransformerTest, ServerInjectedFramesPassWithoutTheirMarker) {
  make_pair();
  const auto marker = bytes_of("LKROCKS");
  // The injected frame is not encrypted at all: 40 media bytes and 7 marker bytes go in, and the
  // 40 come out untouched.
  receiver_keys->set_sif_trailer(marker);
  auto injected = pattern(40);
  injected.insert(injected.end(), marker.begin(), marker.end());
  EXPECT_EQ(decrypt(injected), Frames{pattern(40)});
  // Without the marker the same bytes are not a frame of ours.
  EXPECT_TRUE(decrypt(pattern(40)).empty());
}

TEST_F(FrameCryptorTransformerTest, SwitchedOffPassesFramesAndTheUnknownAlgorithmFailsThem) {
  make_pair();
  encryptor->set_enabled(false);
  decryptor->set_enabled(false);
  EXPECT_EQ(encrypt(pattern(50)), pattern(50));
  EXPECT_EQ(decrypt(pattern(50)), Frames{pattern(50)});
  encryptor->set_enabled(true);
  // encrypt() also checks that one frame came out, so this shows an empty frame being delivered,
  // with no tag, IV or trailer added, and not dropped.
  EXPECT_EQ(encrypt({}), std::vector<std::uint8_t>{});  // empty frames pass

  FrameCapture nothing;
  StateLog cbc_states;
  // Uses the provider that does hold a key, so the reported state can be blamed on the algorithm
  // and not on a missing key.
  auto cbc = make(sender_keys, cbc_states, nothing, MediaType::Video, FrameCryptorAlgorithm::AesCbc);
  cbc->transform(video_frame(pattern(50), true, Direction::Sender));
  EXPECT_TRUE(nothing.take().empty());
  EXPECT_EQ(cbc_states.wait_states(1), std::vector{State::EncryptionFailed});

  StateLog keyless_states;
  // The reverse case: a supported algorithm with a provider on which no key was set.
  auto keyless = make(std::make_shared<KeyProvider>(fast_options()), keyless_states, nothing);
  keyless->transform(video_frame(pattern(50), true, Direction::Sender));
  EXPECT_TRUE(nothing.take().empty());
  EXPECT_EQ(keyless_states.wait_states(1), std::vector{State::MissingKey});
}

TEST_F(FrameCryptorTransformerTest, ASharedKeyServesEveryParticipant) {
  auto options = fast_options();
  options.shared_key = true;
  auto keys = std::make_shared<KeyProvider>(options);
  // The key is set without naming a participant, and "alice" and "bob" below both find it through
  // the one provider.
  ASSERT_TRUE(keys->set_shared_key(0, kKey));
  FrameCapture out, in;
  auto alice = make(keys, sender_states, out);
  // Built by hand because make() fixes the participant to "alice". No observer is registered, so
  // frames must pass without one.
  auto bob = std::make_shared<FrameCryptorTransformer>(&signaling, "bob", MediaType::Video,
                                                       FrameCryptorAlgorithm::AesGcm, keys);
  bob->register_transformed_frame_callback(std::shared_ptr<FrameCapture>(&in, [](FrameCapture*) {}));
  alice->transform(video_frame(pattern(70), true, Direction::Sender));
  auto sealed = out.take();
  ASSERT_EQ(sealed.size(), 1u);
  bob->transform(video_frame(sealed[0], true, Direction::Receiver));
  EXPECT_EQ(in.take(), Frames{pattern(70)});
}

}  // namespace
}  // namespace kest::engine::testing
