// The encrypted-frame layout, the key derivations and the H.264 escaping,
// against known answers computed by independent implementations.
#include "engine/crypto/frame_layout.hpp"

#include <gtest/gtest.h>

#include "engine/crypto/crypto_bytes.hpp"
#include "engine/crypto/iv_sequence.hpp"
#include "engine/crypto/key_derivation.hpp"
#include "engine/crypto/nal_units.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;

// A fixed IV makes sealed bytes reproducible, and twelve different values let a shifted or
// reversed IV show up in a comparison.
const Iv kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Part of the known answers below: with another salt the expected derivations no longer hold. The
// browser peer uses the same text.
const std::vector<std::uint8_t> kSalt = bytes_of("LKFrameEncryptionKey");

// Keys are one repeated byte, so a different `fill` gives a second valid key that must not open
// the first one's frames.
std::unique_ptr<AesGcm> test_key(std::uint8_t fill = 0x42) {
  return AesGcm::create(std::vector<std::uint8_t>(kAesKeySize, fill));
}

TEST(AesGcmTest, MatchesTheGcmSpecificationsTestCaseWithAdditionalData) {
  auto key = AesGcm::create(from_hex("feffe9928665731c6d6a8f9467308308"));
  ASSERT_TRUE(key);
  const auto iv = from_hex("cafebabefacedbaddecaf888");
  const auto plain = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b39");
  const auto aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // seal() writes the tag straight after the ciphertext, so the buffer needs room for both: 60 +
  // 16 = 76 bytes here.
  std::vector<std::uint8_t> sealed(plain.size() + kGcmTagSize);
  ASSERT_TRUE(key->seal(std::span<const std::uint8_t, 12>(iv.data(), 12), aad, plain, sealed.data()));
  EXPECT_EQ(
      to_hex(sealed),
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
      "973d58e0915bc94fbc3221a5db94fae95ae7121a47");
  std::vector<std::uint8_t> opened(plain.size());
  ASSERT_TRUE(key->open(std::span<const std::uint8_t, 12>(iv.data(), 12), aad, sealed, opened.data()));
  EXPECT_EQ(opened, plain);
  // Flips one bit of the ciphertext. The tag no longer matches, so open() must report failure.
  sealed[3] ^= 1;
  EXPECT_FALSE(key->open(std::span<const std::uint8_t, 12>(iv.data(), 12), aad, sealed, opened.data()));
}

TEST(KeyDerivationTest, MatchesIndependentPbkdf2AndHkdf) {
  const auto passphrase = bytes_of("kest-e2ee-test");
  EXPECT_EQ(to_hex(*derive_frame_key(passphrase, KeyDerivation::Pbkdf2, kSalt)), "1d4798babdff6733f93a37741a16f655");
  // Ratchet material is a longer output of the same derivation: its first 16 of 32 bytes equal the
  // frame key above. The HKDF pair below shows the same.
  EXPECT_EQ(to_hex(*ratchet_material(passphrase, KeyDerivation::Pbkdf2, kSalt)),
            "1d4798babdff6733f93a37741a16f65519c008a406807c0795a87b28105b68d0");
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(to_hex(*derive_frame_key(raw, KeyDerivation::Hkdf, kSalt)), "6d0dd7b3d6f4efde47ab9a9e15abde76");
  EXPECT_EQ(to_hex(*ratchet_material(raw, KeyDerivation::Hkdf, kSalt)),
            "6d0dd7b3d6f4efde47ab9a9e15abde7635c45a13bddf5da15eed01f40178d328");
}

// Puts 19 bytes in front of `slice_body`: an SPS of 7 bytes, a PPS of 7 and the first 5 of the
// slice (start code, NAL header 0x65 and one more byte). Those 19 are exactly the clear part.
std::vector<std::uint8_t> h264_frame(std::vector<std::uint8_t> slice_body) {
  // SPS and PPS with three-byte start codes, then an IDR slice.
  static constexpr std::uint8_t kParameterSetsAndSliceStart[] = {0,    0,    1,    0x67, 0x42, 0xc0, 0x1f, 0,    0,   1,
                                                                 0x68, 0xce, 0x3c, 0x80, 0,    0,    1,    0x65, 0x88};
  slice_body.insert(slice_body.begin(), std::begin(kParameterSetsAndSliceStart), std::end(kParameterSetsAndSliceStart));
  return slice_body;
}

// `sent_header` and `clear_size` are kept apart because H.264 start codes grow when sealed. Three
// codes go from three bytes to four, so 19 bytes of input are sent as 22.
struct LayoutCase {
  const char* name;
  FrameKind kind;
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> sent_header;  // the clear bytes that lead the encrypted frame
  std::size_t clear_size;                 // how many bytes of `frame` they stand for
};

std::vector<LayoutCase> layout_cases() {
  const auto media = pattern(1200);
  const auto zeros = std::vector<std::uint8_t>(64, 0);
  // The clear part is 10 bytes for a key frame and 3 for a delta frame, 1 for audio and none for
  // VP9. H.264 without a slice falls back to the key frame's 10 bytes and keeps its three-byte
  // start code.
  return {
      {"audio", {FrameCodec::Audio, false}, media, {media.begin(), media.begin() + 1}, 1},
      {"vp8 key", {FrameCodec::Vp8, true}, media, {media.begin(), media.begin() + 10}, 10},
      {"vp8 delta", {FrameCodec::Vp8, false}, media, {media.begin(), media.begin() + 3}, 3},
      {"other codec delta", {FrameCodec::Other, false}, media, {media.begin(), media.begin() + 3}, 3},
      {"vp9", {FrameCodec::Vp9, true}, media, {}, 0},
      {"h264 with zeros to escape",
       {FrameCodec::H264, true},
       h264_frame(zeros),
       {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65, 0x88},
       19},
      {"h264 without a slice",
       {FrameCodec::H264, true},
       {0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 9, 9, 9, 9, 9, 9},
       {0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 9, 9, 9},
       10},
  };
}

TEST(FrameLayoutTest, SealedFramesKeepTheirHeaderCarryIvAndKeyIndexAndOpenAgain) {
  auto key = test_key();
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    const auto sealed = seal_frame(*key, c.frame, c.kind, kIv, 3);
    ASSERT_TRUE(sealed);
    ASSERT_GE(sealed->size(), c.sent_header.size());
    EXPECT_TRUE(std::equal(c.sent_header.begin(), c.sent_header.end(), sealed->begin()));
    // The trailer can be read at the very end even for escaped H.264. The IV length 12 is above 3
    // and so is not escaped, and the key index 3 follows a non-zero byte, so no byte is inserted
    // between or before them.
    EXPECT_EQ(sealed->back(), 3);
    EXPECT_EQ((*sealed)[sealed->size() - 2], 12);
    if (c.kind.codec != FrameCodec::H264) {
      EXPECT_EQ(sealed->size(), c.frame.size() + 16 + 12 + 2);
      // 14 bytes from the end: the 12 of the IV and the 2 of the trailer.
      EXPECT_TRUE(std::equal(kIv.begin(), kIv.end(), sealed->end() - 14));
    } else {
      // No start code may appear after the clear header.
      const std::span<const std::uint8_t> rest(sealed->begin() + c.sent_header.size(), sealed->end());
      // 0 0 3 is allowed because that is the escape itself. Writing the bound as i + 2 < size
      // avoids the unsigned wrap that size - 2 would give for a very short rest.
      for (std::size_t i = 0; i + 2 < rest.size(); ++i)
        EXPECT_FALSE(rest[i] == 0 && rest[i + 1] == 0 && rest[i + 2] < 3) << i;
    }
    // read() takes the layout apart without a key, so the caller can learn the key index first and
    // then choose the key for open().
    auto read = SealedFrame::read(*sealed, c.kind);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key_index(), 3);
    const auto opened = read->open(*key);
    ASSERT_TRUE(opened);
    std::vector<std::uint8_t> expected = c.sent_header;
    // For H.264 the result is not the input byte for byte, since the header keeps its lengthened
    // start codes: 83 bytes go in and 86 come out.
    expected.insert(expected.end(), c.frame.begin() + static_cast<std::ptrdiff_t>(c.clear_size), c.frame.end());
    EXPECT_EQ(*opened, expected);
  }
}

TEST(FrameLayoutTest, AChangedByteAnywhereOrAnotherKeyFailsToOpen) {
  auto key = test_key();
  const FrameKind kind{FrameCodec::Vp8, true};
  const auto sealed = *seal_frame(*key, pattern(100), kind, kIv, 0);
  // Header 0-9, ciphertext 10-99, tag 100-115, IV 116-127; the trailer's own bytes are checked by read().
  for (std::size_t at : {0ul, 9ul, 10ul, 60ul, 99ul, 100ul, 115ul, 116ul, 127ul}) {
    // Starts from a fresh copy each time, so exactly one byte differs. Bytes 0 and 9 are sent in
    // the clear yet still cause a failure, because the header is authenticated along with the
    // ciphertext.
    auto changed = sealed;
    changed[at] ^= 0x01;
    auto read = SealedFrame::read(changed, kind);
    // Reading checks the layout alone, so a changed byte outside the trailer passes here and is
    // caught by open().
    ASSERT_TRUE(read) << at;
    EXPECT_FALSE(read->open(*key)) << at;
  }
  EXPECT_FALSE(SealedFrame::read(sealed, kind)->open(*test_key(0x43)));
}

TEST(FrameLayoutTest, FramesTooShortForTheirTrailerOrWithAnotherIvLengthAreNotRead) {
  const FrameKind kind{FrameCodec::Vp8, true};
  auto key = test_key();
  EXPECT_FALSE(seal_frame(*key, pattern(9), kind, kIv, 0));  // shorter than its clear header
  // The smallest readable frame: header, tag, IV and trailer.
  const auto smallest = *seal_frame(*key, pattern(10), kind, kIv, 0);
  EXPECT_EQ(smallest.size(), 10u + 16 + 12 + 2);
  EXPECT_TRUE(SealedFrame::read(smallest, kind));
  // Tries the prefixes of 0 to 39 bytes; one byte short of the smallest frame is already refused.
  for (std::size_t size = 0; size < smallest.size(); ++size)
    EXPECT_FALSE(SealedFrame::read(std::span(smallest).first(size), kind)) << size;
  auto other_iv_length = smallest;
  // The second-last byte is the IV length. Any frame saying 16 is refused, even if it would be
  // long enough for such an IV.
  other_iv_length[other_iv_length.size() - 2] = 16;
  EXPECT_FALSE(SealedFrame::read(other_iv_length, kind));
  // AV1 is refused in both directions, although the frame is well formed for VP8.
  EXPECT_FALSE(SealedFrame::read(smallest, {FrameCodec::Av1, true}));
  EXPECT_FALSE(seal_frame(*key, pattern(100), {FrameCodec::Av1, true}, kIv, 0));
}

TEST(NalUnitsTest, EscapingRoundTripsAndLeavesNoStartCode) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {0, 0, 0}, {0, 0, 1}, {0, 0, 3, 0, 0, 2}, {1, 0, 0, 0, 0, 0, 4}, pattern(50),
  };
  // A 3 goes in before a byte of 0 to 3 that follows two zeros, and the zero count then restarts.
  // In the fifth input the five zeros become 0 0 3 0 0 3 0, and the 4 after them needs no escape.
  const std::vector<std::vector<std::uint8_t>> escaped = {
      {}, {0, 0, 3, 0}, {0, 0, 3, 1}, {0, 0, 3, 3, 0, 0, 3, 2}, {1, 0, 0, 3, 0, 0, 3, 0, 4}, pattern(50),
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::vector<std::uint8_t> out;
    append_escaped(out, inputs[i]);
    EXPECT_EQ(out, escaped[i]) << i;
    EXPECT_EQ(unescape(out), inputs[i]) << i;
  }
  // A three-byte start code gains a zero, while the one that already has four bytes stays as it
  // is.
  EXPECT_EQ(normalize_start_codes(std::vector<std::uint8_t>{0, 0, 1, 9, 0, 0, 0, 1, 8, 0, 0, 1, 7}),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 9, 0, 0, 0, 1, 8, 0, 0, 0, 1, 7}));
}

TEST(NalUnitsTest, TheClearPartEndsTwoBytesIntoTheFirstSlice) {
  // The parameter sets are passed over, since their types 7 and 8 are not slices. The slice's NAL
  // header is byte 17, and the clear part ends after byte 18.
  EXPECT_EQ(h264_slice_header_end(h264_frame(pattern(20))), 19u);
  // 0x41 & 0x1f is 1, a non-IDR slice, which counts as well: 4 start code bytes + 2 = 6.
  EXPECT_EQ(h264_slice_header_end(std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x9a, 1, 2, 3}), 6u);
  // The data must begin with a start code. The leading 9 rules this frame out even though a slice
  // follows.
  EXPECT_EQ(h264_slice_header_end(std::vector<std::uint8_t>{9, 0, 0, 1, 0x65, 0x88, 1, 2}), std::nullopt);
  EXPECT_EQ(h264_slice_header_end(std::vector<std::uint8_t>{0, 0, 1, 0x67, 1, 2, 3}), std::nullopt);
  EXPECT_EQ(h264_slice_header_end(std::vector<std::uint8_t>{0, 0}), std::nullopt);
}

}  // namespace
}  // namespace kest::engine::testing
