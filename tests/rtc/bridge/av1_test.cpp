/*
 * Checks the AV1 byte-stream helpers against small hand-built buffers. The helpers at the top
 * compose OBUs, IVF headers and Annex B units, and the tables pair such inputs with the exact
 * bytes or OBU lists expected. The tests build on each other: LEB128 reading first, then OBU
 * parsing, then unwrapping containers, and last remembering a sequence header and putting it in
 * front of a frame. Conversions work in place, so inputs are copied first where the original is
 * needed for comparison.
 */
#include "rtc/bridge/av1.hpp"

#include <gtest/gtest.h>

#include "rtc/bridge/leb128.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// OBU headers with the size flag: sequence header 0x0A, temporal delimiter
// 0x12, frame 0x32, tile list 0x42, padding 0x7A.
const Bytes kSequenceHeader = {0x0A, 0x0A, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6};  // 12 bytes
const Bytes kTemporalDelimiter = {0x12, 0x00};
const Bytes kFrame = {0x32, 0x03, 7, 8, 9};
const Bytes kPadding = {0x7A, 0x01, 0x00};

// Only the "DKIF" signature is filled in; the other 28 bytes of the header stay zero.
Bytes ivf_file_header() {
  Bytes header(32, 0);
  header[0] = 'D', header[1] = 'K', header[2] = 'I', header[3] = 'F';
  return header;
}

// The frame size is little-endian in the first four bytes: 5 becomes 05 00 00 00.
Bytes ivf_frame_header(std::uint32_t size) {
  Bytes header(12, 0xEE);  // the timestamp bytes are ignored
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(size >> (8 * i));
  return header;
}

Bytes leb(std::uint64_t value) {
  Bytes out;
  append_leb128(out, value);
  return out;
}

// Annex B: one temporal unit of one frame unit holding the given OBUs.
Bytes annex_b(std::initializer_list<Bytes> obus) {
  // Built from the inside out, since each length counts everything within it. For kFrame alone the
  // frame unit is 05 plus its 5 bytes, the temporal unit 06 plus those 6, and the result 07 06 05
  // 32 03 07 08 09.
  Bytes frame_unit;
  for (const Bytes& obu : obus) frame_unit = concat({frame_unit, leb(obu.size()), obu});
  const Bytes temporal = concat({leb(frame_unit.size()), frame_unit});
  return concat({leb(temporal.size()), temporal});
}

TEST(ReadLeb128, HonoursTheByteLimit) {
  const Bytes nine = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  const Bytes nine_continuing = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81};
  EXPECT_EQ(read_leb128(nine, 0, 9)->length, 9u);
  // Eight bytes of seven set bits give 56 ones and the ninth adds bit 56, which makes 2^57 - 1.
  EXPECT_EQ(read_leb128(nine, 0, 9)->value, (std::uint64_t{1} << 56) * 2 - 1);
  // The ninth byte still has its continuation bit set, so the value does not end within the limit;
  // below, a limit of 8 refuses even the valid encoding, and a lone 0x80 runs out of data.
  EXPECT_FALSE(read_leb128(nine_continuing, 0, 9).has_value());
  EXPECT_FALSE(read_leb128(nine, 0, 8).has_value());
  EXPECT_FALSE(read_leb128(Bytes{0x80}, 0, 9).has_value());
  // Seven bits per byte, lowest first: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592.
  EXPECT_EQ(read_leb128(Bytes{0xE5, 0x8E, 0x26}, 0, 9)->value, 624485u);
  EXPECT_EQ(leb(624485), (Bytes{0xE5, 0x8E, 0x26}));
}

TEST(ParseAv1Obus, ListsKeptObusOrNothing) {
  // An expected entry reads offset, total length with header, OBU type, and whether a size field
  // is present. The type is bits 3 to 6 of the first byte: 0x32 gives 6.
  struct Case {
    Bytes bytes;
    std::vector<ObuInfo> obus;
  };
  // Delimiters and padding are left out but still move the offset: 12 bytes of sequence header and
  // 3 of padding put the frame at 15. One malformed OBU empties the whole list, even when a
  // complete frame stands before it.
  const Case cases[] = {
      {{}, {}},
      {kFrame, {{0, 5, 6, true}}},
      {concat({kTemporalDelimiter, kFrame}), {{2, 5, 6, true}}},
      {concat({kSequenceHeader, kPadding, kFrame}), {{0, 12, 1, true}, {15, 5, 6, true}}},
      {concat({kTemporalDelimiter, kPadding}), {}},
      {{0x30, 1, 2, 3}, {{0, 4, 6, false}}},                               // runs to the end
      {{0x36, 0x00, 0x01, 0xAA}, {{0, 4, 6, true}}},                       // extension byte
      {{0x34}, {}},                                                        // extension byte missing
      {concat({kFrame, {0x32, 0x05, 1}}), {}},                             // size past the end
      {{0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, {}},  // LEB128 over 9 bytes
      {{0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, {{0, 10, 6, true}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parse_av1_obus(cases[i].bytes), cases[i].obus) << "case " << i;
  }
  EXPECT_FALSE(is_av1_obu_stream(concat({kTemporalDelimiter, kPadding})));
  EXPECT_TRUE(is_av1_obu_stream(kFrame));
}

TEST(NormalizeAv1AccessUnit, HandlesEveryInputShape) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes output;
    // The expected return value. It is true only where a temporal delimiter was dropped; removing
    // an IVF or Annex B wrapper alone changes the buffer but returns false.
    bool compacted;
  };
  const Case cases[] = {
      {"file header alone", ivf_file_header(), {}, false},
      {"file and frame header", concat({ivf_file_header(), ivf_frame_header(12), kSequenceHeader}), kSequenceHeader,
       false},
      {"frame header", concat({ivf_frame_header(5), kFrame}), kFrame, false},
      {"frame header one too large", concat({ivf_frame_header(6), kFrame}), concat({ivf_frame_header(6), kFrame}),
       false},
      {"annex b", annex_b({kSequenceHeader, kFrame}), concat({kSequenceHeader, kFrame}), false},
      {"annex b with delimiter", annex_b({kTemporalDelimiter, kFrame}), kFrame, true},
      {"delimiter and frame", concat({kTemporalDelimiter, kFrame}), kFrame, true},
      {"plain frame", kFrame, kFrame, false},
  };
  for (const auto& c : cases) {
    Bytes buffer = c.input;
    EXPECT_EQ(normalize_av1_access_unit(buffer), c.compacted) << c.name;
    EXPECT_EQ(buffer, c.output) << c.name;
  }
  // The first header says 5 bytes while 22 follow it (5 + 12 + 5), so it is not taken for a frame
  // header.
  Bytes two_frames = concat({ivf_frame_header(5), kFrame, ivf_frame_header(5), kFrame});
  const Bytes before = two_frames;
  normalize_av1_access_unit(two_frames);
  EXPECT_EQ(two_frames, before);  // one header describing the rest exactly, or none
}

TEST(ConvertAnnexBTemporalUnit, RefusesMalformedUnits) {
  Bytes size_mismatch = {0x0A, 0x0A, 0, 0, 0, 10, 1, 2, 3, 4, 5};  // size field says 10, 9 follow
  Bytes one_byte_extension = {0x0C};                               // extension flag, length 1
  // Each case breaks one level of the nesting. The valid unit around kFrame is 8 bytes long, so a
  // temporal size of 9 in front of it reaches one byte too far.
  const Bytes cases[] = {
      {0x00},
      concat({{0x09}, annex_b({kFrame})}),     // temporal size 9 in front of a valid unit
      concat({annex_b({kFrame}), {0x00}}),     // a byte past the unit
      concat({leb(7), {0x07, 0x05}, kFrame}),  // frame unit size past the unit
      annex_b({size_mismatch}),
      annex_b({one_byte_extension}),
      annex_b({kTemporalDelimiter}),  // no kept OBU
      {0x02, 0x01, 0x00},             // OBU length 0
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Bytes buffer = cases[i];
    EXPECT_FALSE(convert_annex_b_temporal_unit(buffer)) << "case " << i;
    // A refusal must leave the buffer untouched.
    EXPECT_EQ(buffer, cases[i]) << "case " << i;
  }
  // The second OBU has no size flag; its length came from the Annex B wrapper. The bytes are
  // joined as they are, with no size field added.
  Bytes good = annex_b({kFrame, {0x30, 0x01}});
  EXPECT_TRUE(convert_annex_b_temporal_unit(good));
  EXPECT_EQ(good, concat({kFrame, {0x30, 0x01}}));
}

TEST(SequenceHeader, ExtractsFirstAndPrependsOnlyWhenMissing) {
  Bytes remembered;
  EXPECT_FALSE(extract_sequence_header(kFrame, remembered));
  EXPECT_TRUE(extract_sequence_header(concat({kTemporalDelimiter, kSequenceHeader, kFrame}), remembered));
  EXPECT_EQ(remembered, kSequenceHeader);

  Bytes key = kFrame;
  prepend_sequence_header(key, remembered);
  EXPECT_EQ(key, concat({kSequenceHeader, kFrame}));
  prepend_sequence_header(key, remembered);
  EXPECT_EQ(key, concat({kSequenceHeader, kFrame}));  // already has one
  // Bytes that do not parse show no sequence header, so one is put in front all the same; an empty
  // buffer stays empty.
  Bytes unparsable = {0x34};
  prepend_sequence_header(unparsable, remembered);
  EXPECT_EQ(unparsable, concat({kSequenceHeader, {0x34}}));
  Bytes empty;
  prepend_sequence_header(empty, remembered);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace kest::rtc::bridge
