/*
 * Checks the trailer that carries a timestamp, a frame id and user data behind an encoded frame,
 * from single bytes up to whole frames. Its fields are a tag, a length and a value, all with
 * inverted bits, followed by an inverted total length and four plain marker bytes. Readers
 * therefore start at the end of the payload and work back. For AV1 the same trailer is wrapped in
 * a metadata OBU and placed among the others. Input that does not parse has to come back
 * unchanged, which most tables here probe with near misses.
 */
#include "rtc/bridge/packet_trailer.hpp"

#include <gtest/gtest.h>

#include "rtc/log_capture.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kest::log::Level;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Read with the bits inverted: tag 1, length 8, bytes 1 to 8; tag 2, length 4, value 42; tag 3,
// length 3, "abc". Then 0xE5 gives 26, the whole size: 10 + 6 + 5 for the fields and 5 for the
// length byte and marker.
const Bytes kExample = {0xFE, 0xF7, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xFD, 0xFB, 0xFF,
                        0xFF, 0xFF, 0xD5, 0xFC, 0xFC, 0x9E, 0x9D, 0x9C, 0xE5, 0x4C, 0x4B, 0x54, 0x53};

TEST(BuildTrailerPayload, WritesExactBytes) {
  struct Case {
    std::uint64_t user_timestamp;
    std::uint32_t frame_id;
    Bytes user_data;
    Bytes expected;
  };
  // Fields with a zero value or no data are left out, and with nothing to say there is no trailer
  // at all, not even the marker. User data of a single zero byte still counts as data.
  const Case cases[] = {
      {72623859790382856ull, 42, bytes("abc"), kExample},
      {0, 7, {}, {0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xF8, 0xF4, 0x4C, 0x4B, 0x54, 0x53}},
      {1, 0, {}, {0xFE, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xF0, 0x4C, 0x4B, 0x54, 0x53}},
      {0, 0, {0x00}, {0xFC, 0xFE, 0xFF, 0xF7, 0x4C, 0x4B, 0x54, 0x53}},
      {0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_trailer_payload(c.user_timestamp, c.frame_id, c.user_data), c.expected);
  }
}

TEST(BuildTrailerPayload, KeepsUserDataWithinTheBudget) {
  struct Case {
    std::uint64_t user_timestamp;
    std::uint32_t frame_id;
    std::size_t data_size;
    std::size_t trailer_size;
    std::string warning;  // empty: none
  };
  // The length byte limits a trailer to 255 bytes. The ending takes 5, the timestamp 10, the frame
  // id 6 and the user data header 2, so 255 - 23 = 232 bytes remain when all fields are present,
  // and 248 when just the data is. One byte more drops the data whole, without cutting it, and
  // keeps the other fields: 10 + 6 + 5 = 21.
  const Case cases[] = {
      {5, 6, 232, 255, ""},
      {5, 6, 233, 21, "BuildTrailerPayload dropping user_data: 233 bytes exceeds remaining trailer budget (232 bytes)"},
      {0, 0, 248, 255, ""},
      {0, 0, 249, 0, "BuildTrailerPayload dropping user_data: 249 bytes exceeds remaining trailer budget (248 bytes)"},
      {0, 9, 242, 255, ""},
      {9, 0, 239, 15, "BuildTrailerPayload dropping user_data: 239 bytes exceeds remaining trailer budget (238 bytes)"},
      {0, 0, 255, 0, "BuildTrailerPayload dropping user_data: 255 bytes exceeds remaining trailer budget (248 bytes)"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warning of one case out of the next.
    auto& capture = test::LogCapture::fresh();
    const auto trailer = build_trailer_payload(c.user_timestamp, c.frame_id, Bytes(c.data_size, 0x5A));
    EXPECT_EQ(trailer.size(), c.trailer_size) << c.data_size;
    if (c.trailer_size == 255) {
      EXPECT_EQ(trailer[250], 0x00);  // length byte of 255, inverted
    }
    const auto warnings = capture.engine_lines(Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

TEST(ParseTrailerPayload, ReadsFieldsAndRejectsMalformed) {
  Bytes unknown_tag = {0xF6, 0xFE, 0x00, 0xF7, 'L', 'K', 'T', 'S'};  // tag 9, length 1
  // The last field claims 15 bytes and has one. Parsing stops there but keeps the frame id 7
  // already read, so a broken tail does not discard earlier fields.
  Bytes runs_over = {0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xF8, 0xFC, 0xF0, 0x9E, 0xF1, 'L', 'K', 'T', 'S'};
  // The length byte decodes to 10 although the trailer has 11 bytes, so reading would begin one
  // byte late, in the middle of the frame id field.
  Bytes wrong_length = {0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xF8, 0xF5, 'L', 'K', 'T', 'S'};
  Bytes short_fields = {0xFD, 0xF9, 'L', 'K', 'T', 'S'};                               // 1 byte of fields
  // Known tags with unusable lengths leave their values at zero and empty, yet the trailer still
  // counts as one, unlike the case with an unknown tag alone.
  Bytes odd_lengths = {0xFE, 0xFB, 1, 2, 3, 4, 0xFC, 0xFF, 0xF2, 'L', 'K', 'T', 'S'};  // tag 1 of 4 bytes, empty data
  // The frame id appears twice, first 1 and then 2, and the later one wins.
  Bytes repeated = {0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xFE, 0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xFD, 0xEE, 'L', 'K', 'T', 'S'};
  struct Case {
    Bytes input;
    std::optional<FrameMetadata> record;
  };
  const Case cases[] = {
      {kExample, FrameMetadata{72623859790382856ull, 42, bytes("abc"), 0}},
      {unknown_tag, std::nullopt},
      {runs_over, FrameMetadata{0, 7, {}, 0}},
      {wrong_length, std::nullopt},
      {short_fields, std::nullopt},
      {odd_lengths, FrameMetadata{0, 0, {}, 0}},
      {repeated, FrameMetadata{0, 2, {}, 0}},
      {bytes("LKTS"), std::nullopt},
      {{0xFA, 'L', 'K', 'T', 'S'}, std::nullopt},
      {{}, std::nullopt},
      {{0xF4, 'L', 'K', 'T', 's'}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parse_trailer_payload(cases[i].input), cases[i].record) << "case " << i;
  }
}

// The payload the receiver passes on.
Bytes received(const Bytes& payload, bool& found) {
  const auto trailer = find_trailer(payload);
  found = trailer.has_value();
  // The found length covers the ending too, so cutting that many bytes leaves exactly the frame.
  return found ? Bytes(payload.begin(), payload.end() - trailer->length) : payload;
}

TEST(FindTrailer, CutsOnlyAValidTrailerFromTheEnd) {
  const Bytes frame = bytes("frame-bytes");
  struct Case {
    Bytes payload;
    bool found;
    Bytes remaining;
  };
  Bytes with_trailer = frame;
  with_trailer.insert(with_trailer.end(), kExample.begin(), kExample.end());
  Bytes unknown = frame;
  const Bytes unknown_trailer = {0xF6, 0xFE, 0x00, 0xF7, 'L', 'K', 'T', 'S'};
  unknown.insert(unknown.end(), unknown_trailer.begin(), unknown_trailer.end());
  // A rejected payload must keep all its bytes, even when it happens to end in the marker. A
  // length of 4 is too small because the ending alone takes 5, and a length of 15 reaches past the
  // start of a payload of 5 bytes.
  const Case cases[] = {
      {with_trailer, true, frame},
      {unknown, false, unknown},
      {bytes("xxxx\xFB"
             "LKTS"),
       false,
       bytes("xxxx\xFB"
             "LKTS")},  // L = 4
      {bytes("\xF0"
             "LKTS"),
       false,
       bytes("\xF0"
             "LKTS")},  // L = 15 > payload
      {bytes("LKTS"), false, bytes("LKTS")},
      {frame, false, frame},
      {{}, false, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    bool found = false;
    EXPECT_EQ(received(cases[i].payload, found), cases[i].remaining) << "case " << i;
    EXPECT_EQ(found, cases[i].found) << "case " << i;
  }
}

TEST(FindTrailer, ReadsBackWhatWasAppended) {
  Bytes payload = bytes("payload");
  append_trailer(payload, kExample);
  EXPECT_EQ(payload.size(), 7u + 26u);
  const auto found = find_trailer(payload);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->length, 26u);
  EXPECT_EQ(found->record.user_timestamp, 72623859790382856ull);
  EXPECT_EQ(found->record.frame_id, 42u);
  EXPECT_EQ(found->record.user_data, bytes("abc"));
}

// OBUs: sequence header (type 1) 0x0A, temporal delimiter (2) 0x12, frame (6) 0x32.
const Bytes kSequenceHeader = {0x0A, 0x02, 0xAA, 0xBB};
// The low bits of these headers include 0x02, which says that a size byte follows. A delimiter has
// no content, so its size is 0.
const Bytes kTemporalDelimiter = {0x12, 0x00};
const Bytes kFrameObu = {0x32, 0x03, 1, 2, 3};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Av1TrailerObu, BuildsMetadataObuOfType31) {
  const Bytes trailer = build_trailer_payload(0, 7, {});
  // 0x2A is a metadata OBU with a size. The size 12 counts the type byte 0x1F as well as the 11
  // bytes of the trailer.
  EXPECT_EQ(build_av1_trailer_obu(trailer), concat({{0x2A, 12, 0x1F}, trailer}));
  // The largest trailer, 10 + 6 + 2 + 232 + 5 = 255 bytes, makes a size of 256 with the type byte.
  // That no longer fits seven bits, so the size takes two bytes.
  const Bytes big = build_trailer_payload(1, 2, Bytes(232, 1));
  const Bytes obu = build_av1_trailer_obu(big);
  EXPECT_EQ(Bytes(obu.begin(), obu.begin() + 4), (Bytes{0x2A, 0x80, 0x02, 0x1F}));  // 256 as LEB128
}

TEST(Av1TrailerObu, InsertsAfterLeadingSequenceHeaders) {
  const Bytes trailer = build_trailer_payload(0, 7, {});
  const Bytes obu = build_av1_trailer_obu(trailer);
  // 0x08 is a sequence header without the size flag, so it extends to the end of the frame and the
  // trailer can go nowhere but after it.
  const Bytes unsized_header = {0x08, 0xAA};
  struct Case {
    Bytes frame;
    Bytes expected;
  };
  // The trailer goes behind the last sequence header of the leading run, and a delimiter may come
  // before that run. Without a sequence header, or when any OBU on the way fails to parse, it goes
  // to the very front, so a malformed frame is not split at a guessed position.
  const Case cases[] = {
      {{}, obu},
      {concat({kSequenceHeader, kFrameObu}), concat({kSequenceHeader, obu, kFrameObu})},
      {concat({kTemporalDelimiter, kFrameObu}), concat({obu, kTemporalDelimiter, kFrameObu})},
      {concat({kTemporalDelimiter, kSequenceHeader, kFrameObu}),
       concat({kTemporalDelimiter, kSequenceHeader, obu, kFrameObu})},
      {concat({kSequenceHeader, kSequenceHeader, kFrameObu}),
       concat({kSequenceHeader, kSequenceHeader, obu, kFrameObu})},
      {unsized_header, concat({unsized_header, obu})},
      {concat({kSequenceHeader, {0x80, 0x00}}), concat({obu, kSequenceHeader, {0x80, 0x00}})},  // forbidden bit
      {concat({kSequenceHeader, {0x0E}}), concat({obu, kSequenceHeader, {0x0E}})},  // extension byte missing
      {{0x0A, 0x09, 0xAA}, concat({obu, {0x0A, 0x09, 0xAA}})},                      // size past the end
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(insert_av1_trailer_obu(cases[i].frame, trailer), cases[i].expected) << "case " << i;
  }
}

TEST(Av1TrailerObu, ExtractsOnlyAValidTrailerObu) {
  const Bytes trailer = build_trailer_payload(0, 7, {});
  const Bytes obu = build_av1_trailer_obu(trailer);
  // Has the right metadata type but content that is no trailer, so type 31 alone is not enough to
  // remove an OBU.
  const Bytes not_trailer = {0x2A, 0x03, 0x1F, 0x00, 0x00};
  const Bytes other_metadata = concat({{0x2A, 12, 0x04}, trailer});
  struct Case {
    Bytes frame;
    Bytes remaining;
    bool found;
  };
  // The search passes over metadata it does not recognise, and the third case finds the trailer at
  // the end of the frame. An OBU that cannot be parsed ends the search instead: the frame stays
  // whole and nothing is found, even with a valid trailer right behind it.
  const Case cases[] = {
      {concat({kSequenceHeader, obu, kFrameObu}), concat({kSequenceHeader, kFrameObu}), true},
      {concat({obu, kTemporalDelimiter, kFrameObu}), concat({kTemporalDelimiter, kFrameObu}), true},
      {concat({not_trailer, kFrameObu, obu}), concat({not_trailer, kFrameObu}), true},
      {concat({not_trailer, kFrameObu}), concat({not_trailer, kFrameObu}), false},
      {concat({other_metadata, kFrameObu}), concat({other_metadata, kFrameObu}), false},
      {concat({{0x80}, obu}), concat({{0x80}, obu}), false},
      {concat({{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, obu}),
       concat({{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, obu}), false},  // 9-byte size
      {{}, {}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = extract_av1_trailer_obu(cases[i].frame);
    EXPECT_EQ(result.frame, cases[i].remaining) << "case " << i;
    EXPECT_EQ(result.metadata.has_value(), cases[i].found) << "case " << i;
    // The record is read just when there is one, since the cases without a trailer leave the
    // optional empty.
    if (result.metadata) {
      EXPECT_EQ(result.metadata->frame_id, 7u);
    }
  }
}

TEST(IsAv1MimeType, MatchesAnyCase) {
  EXPECT_TRUE(is_av1_mime_type("video/AV1"));
  EXPECT_TRUE(is_av1_mime_type("video/av1"));
  EXPECT_FALSE(is_av1_mime_type("video/VP9"));
  // A string shorter than the expected type must be refused as well, down to the empty one.
  EXPECT_FALSE(is_av1_mime_type("av"));
  EXPECT_FALSE(is_av1_mime_type(""));
}

}  // namespace
}  // namespace kest::rtc::bridge
