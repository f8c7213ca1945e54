// Our encryption against WebCrypto in headless Chromium (loopback-only
// network namespace): frames and data packets encrypted here open there and
// the other way round, with both key derivations and the ratchet.
#include <gtest/gtest.h>

#include "engine/crypto/crypto_bytes.hpp"
#include "engine/crypto/crypto_frames.hpp"
#include "engine/crypto/data_packet_cryptor.hpp"
#include "engine/crypto/webcrypto_peer.hpp"
#include "engine/web_driver.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;
using Direction = TransformableFrameInterface::Direction;
using nlohmann::json;

// `codec` picks the rules in the browser and `video_codec` those of the engine, so the two must
// name the same format. For "audio" the engine's choice follows from the name, and `video_codec`
// is not used.
struct FrameCase {
  const char* codec;  // as the script names it
  VideoCodecType video_codec;
  bool key_frame;
  std::vector<std::uint8_t> plain;
};

std::vector<FrameCase> frame_cases() {
  // The start codes have four bytes because the engine lengthens shorter ones when sealing, and
  // the browser's result is compared with this input byte for byte.
  std::vector<std::uint8_t> h264 = {0,    0,    0,    1,    0x67, 0x42, 0xc0, 0x1f, 0,    0,    0,   1,
                                    0x68, 0xce, 0x3c, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84};
  h264.resize(h264.size() + 40, 0);  // zeros that the escaping must handle
  const auto tail = pattern(300);
  h264.insert(h264.end(), tail.begin(), tail.end());
  // VP8 appears as key and as delta frame because their clear headers differ, 10 bytes against 3.
  return {{"audio", VideoCodecType::Generic, false, pattern(120)},
          {"vp8", VideoCodecType::VP8, true, pattern(1200)},
          {"vp8", VideoCodecType::VP8, false, pattern(400, 3)},
          {"vp9", VideoCodecType::VP9, true, pattern(600, 5)},
          {"h264", VideoCodecType::H264, true, h264}};
}

class WebCryptoInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the browser is started, so the driver and Chromium run inside the isolated
    // network. Skipping returns from here with `driver` still null and the signaling thread not
    // started.
    if (!enter_loopback_only_network()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    driver = std::make_unique<WebDriver>();
    ASSERT_TRUE(driver->ok()) << driver->failure();
    signaling.start();
  }
  // Also runs after SetUp skipped or failed, so it has to cope with a thread that was not started
  // and a null driver.
  void TearDown() override {
    signaling.stop();
    driver.reset();
  }

  // Runs `body` (an async function body that returns its answer) after the peer's helpers.
  json run(std::string_view body, const json& args) {
    // The helpers go first in the same script, which puts their names in scope for `body`.
    std::string script(kWebCryptoPeer);
    // The driver appends its completion callback to the arguments, so it is the last one. A body
    // that destructures `args` takes the leading values and does not see it.
    script += "const args = arguments; const done = arguments[arguments.length - 1];\n(async () => {";
    script += body;
    // A rejected promise is turned into an object with an "error" member. Without this the
    // callback would not be called and the test would end in a timeout that hides the reason.
    script += "})().then(done, e => done({error: String(e)}));";
    auto answer = driver->execute_async(script, args);
    EXPECT_FALSE(answer.is_object() && answer.contains("error")) << answer.dump();
    return answer;
  }

  // Other options keep their defaults, so the default ratchet window has to cover the three steps
  // that the ratchet test below asks for.
  std::shared_ptr<KeyProvider> keys(KeyDerivation derivation, const std::vector<std::uint8_t>& material) {
    KeyProviderOptions options;
    options.key_derivation = derivation;
    auto provider = std::make_shared<KeyProvider>(options);
    EXPECT_TRUE(provider->set_key("alice", 0, material));
    return provider;
  }

  // Our transformer's output (or nothing) for one frame of a case.
  std::vector<std::vector<std::uint8_t>> transform(const std::shared_ptr<KeyProvider>& provider, const FrameCase& c,
                                                   std::vector<std::uint8_t> bytes, Direction direction) {
    // `codec` is a char pointer, so it is wrapped in a string_view to compare the text and not the
    // addresses.
    const bool audio = std::string_view(c.codec) == "audio";
    // A new transformer per call starts with no state reported and so adds its own first state to
    // `states`. What carries over between calls is in the provider, such as a ratcheted key.
    auto transformer = std::make_shared<FrameCryptorTransformer>(
        &signaling, "alice", audio ? MediaType::Audio : MediaType::Video, FrameCryptorAlgorithm::AesGcm, provider);
    transformer->register_observer(std::shared_ptr<StateLog>(&states, [](StateLog*) {}));
    FrameCapture out;
    transformer->register_transformed_frame_callback(std::shared_ptr<FrameCapture>(&out, [](FrameCapture*) {}));
    if (audio)
      transformer->transform(std::make_unique<TestAudioFrame>(std::move(bytes), direction));
    else
      transformer->transform(video_frame(std::move(bytes), c.key_frame, direction, c.video_codec));
    // The capture is local to the call, so its frames are taken out before it goes away.
    return out.take();
  }

  std::unique_ptr<WebDriver> driver;
  Thread signaling{"signaling_thread"};
  StateLog states;
};

TEST_F(WebCryptoInteropTest, FramesOfEveryKindOpenOnTheOtherSideAndChangedOnesDoNot) {
  const auto passphrase = bytes_of("kest interop passphrase");
  auto ours = keys(KeyDerivation::Pbkdf2, passphrase);
  json frames = json::array();
  for (const auto& c : frame_cases()) {
    auto sealed = transform(ours, c, c.plain, Direction::Sender);
    ASSERT_EQ(sealed.size(), 1u);
    // JSON has no byte type, so frames and keys cross to the browser and back as hex text.
    frames.push_back(
        {{"codec", c.codec}, {"key", c.key_frame}, {"sealed", to_hex(sealed[0])}, {"plain", to_hex(c.plain)}});
  }
  // The script flips a bit 20 bytes from the end. The last 2 bytes are the trailer and the 12
  // before them the IV, so for codecs without escaping this falls in the 16-byte tag. The browser
  // then seals the plain frame again with its own random IV, which gives the engine something it
  // did not produce itself.
  const auto answer = run(R"JS(
    const [passphrase, frames] = args;
    const key = await frameKey(await importMaterial('PBKDF2', fromHex(passphrase)));
    const out = [];
    for (const f of frames) {
      const sealed = fromHex(f.sealed);
      const opened = await attempt(async () => toHex(await decryptFrame(key, f.codec, f.key, sealed)));
      const changed = sealed.slice(); changed[changed.length - 20] ^= 1;
      const tampered = await attempt(async () => toHex(await decryptFrame(key, f.codec, f.key, changed)));
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const theirs = toHex(await encryptFrame(key, f.codec, f.key, fromHex(f.plain), 0, iv));
      out.push({opened, tampered, theirs});
    }
    return out;
  )JS",
                          json::array({to_hex(passphrase), frames}));
  // Must stop the test on a mismatch, because the loop below indexes the answer once per case.
  ASSERT_TRUE(answer.is_array() && answer.size() == frames.size()) << answer.dump();

  const auto cases = frame_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].codec) + (cases[i].key_frame ? " key" : " delta"));
    EXPECT_EQ(answer[i]["opened"], to_hex(cases[i].plain));
    // WebCrypto rejects a failed AES-GCM tag check with an OperationError, and the peer's
    // attempt() puts "failed: " in front of the name. Matching the name tells this apart from a
    // script mistake such as a TypeError.
    EXPECT_EQ(answer[i]["tampered"], "failed: OperationError");
    const auto theirs = from_hex(answer[i]["theirs"].get<std::string>());
    EXPECT_EQ(transform(ours, cases[i], theirs, Direction::Receiver), Frames{cases[i].plain});
    auto changed = theirs;
    // The middle byte is ciphertext in these cases. The audio frame, for example, has 150 bytes,
    // of which byte 0 is clear and bytes 1 to 119 are ciphertext, and byte 75 is changed.
    changed[changed.size() / 2] ^= 0x10;
    EXPECT_TRUE(transform(ours, cases[i], changed, Direction::Receiver).empty());
  }
}

TEST_F(WebCryptoInteropTest, HkdfKeysAndTheirRatchetsAgree) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xa0 + i);
  auto sender = keys(KeyDerivation::Hkdf, raw);
  // Two steps before sealing: the browser has to ratchet its own copy of the raw key twice to open
  // the frame, so a difference in either step shows.
  ASSERT_TRUE(sender->ratchet_key("alice", 0));
  ASSERT_TRUE(sender->ratchet_key("alice", 0));
  const auto c = frame_cases()[1];
  const auto sealed = transform(sender, c, c.plain, Direction::Sender);
  ASSERT_EQ(sealed.size(), 1u);

  // Besides opening the frame, the script returns the 256 bits of the first step, which lets the
  // raw material be compared and not just its effect. `original` is kept because `material` is
  // replaced by the ratcheted key.
  const auto answer = run(R"JS(
    const [raw, sealed, plain] = args;
    let material = await importMaterial('HKDF', fromHex(raw));
    const original = material;
    material = await ratchet(await ratchet(material));
    const bits = await crypto.subtle.deriveBits(params(original), original, 256);
    const opened = toHex(await decryptFrame(await frameKey(material), 'vp8', true, fromHex(sealed)));
    // Three steps on from the original key: a receiver that still has it must catch up.
    const third = await frameKey(await ratchet(material));
    const theirs = toHex(await encryptFrame(third, 'vp8', true, fromHex(plain), 0,
                                            crypto.getRandomValues(new Uint8Array(12))));
    return {opened, theirs, firstStep: toHex(bits)};
  )JS",
                          json::array({to_hex(raw), to_hex(sealed[0]), to_hex(c.plain)}));
  EXPECT_EQ(answer["opened"], to_hex(c.plain));

  // A fresh provider, because `sender` is already two steps on. ratchet_key() returns the new
  // material, which must equal the browser's first derivation.
  auto first_step = keys(KeyDerivation::Hkdf, raw);
  EXPECT_EQ(answer["firstStep"], to_hex(*first_step->ratchet_key("alice", 0)));

  // Again starts at the original key, so this receiver has to walk three steps to reach the key
  // the browser used.
  auto receiver = keys(KeyDerivation::Hkdf, raw);
  EXPECT_EQ(transform(receiver, c, from_hex(answer["theirs"].get<std::string>()), Direction::Receiver),
            Frames{c.plain});
  // Both transform() calls report to the same log: the sender's state comes first, and the
  // receiver's KeyRatcheted is the second.
  EXPECT_EQ(states.wait_states(2).back(), FrameCryptionState::KeyRatcheted);
}

TEST_F(WebCryptoInteropTest, DataPacketsOpenOnTheOtherSide) {
  const auto passphrase = bytes_of("data passphrase");
  auto provider = keys(KeyDerivation::Pbkdf2, passphrase);
  // Data packets do not use the frame layout. There is no clear header or trailer, and the IV
  // travels as a field of its own.
  DataPacketCryptor cryptor(FrameCryptorAlgorithm::AesGcm, provider);
  const auto payload = bytes_of("{\"topic\":\"chat\",\"message\":\"hi there\"}");
  const auto packet = cryptor.encrypt("alice", 0, payload);
  ASSERT_TRUE(packet);

  // Calls WebCrypto directly, not through the peer's decryptFrame, because `data` is plain AES-GCM
  // output (ciphertext, then tag) without additional data.
  const auto answer = run(R"JS(
    const [passphrase, data, iv, payload] = args;
    const key = await frameKey(await importMaterial('PBKDF2', fromHex(passphrase)));
    const opened = toHex(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromHex(iv) }, key, fromHex(data)));
    const theirIv = crypto.getRandomValues(new Uint8Array(12));
    const theirs = toHex(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: theirIv }, key, fromHex(payload)));
    return {opened, theirs, theirIv: toHex(theirIv)};
  )JS",
                          json::array({to_hex(passphrase), to_hex(packet->data), to_hex(packet->iv), to_hex(payload)}));
  // Compared as hex, the form in which the script returns the opened bytes.
  EXPECT_EQ(answer["opened"], to_hex(payload));

  EncryptedPacket theirs{from_hex(answer["theirs"].get<std::string>()), from_hex(answer["theirIv"].get<std::string>()),
                         0};
  EXPECT_EQ(cryptor.decrypt("alice", theirs), payload);
  // Changes the first ciphertext byte after the same packet has opened, so the refusal can come
  // from nothing but that byte.
  theirs.data[0] ^= 1;
  EXPECT_FALSE(cryptor.decrypt("alice", theirs));
}

}  // namespace
}  // namespace kest::engine::testing
