/*
 * Checks the text forms in which errors travel from the bridge to the typed layer. The bridge's
 * encoders write fixed-width hexadecimal fields followed by free text; the decoders read them
 * back, or give nothing when the fields cannot be read. On top of these, the functions for failure
 * texts always produce an error, keeping the whole text when decoding fails. The last test covers
 * how such texts arise: call_fallible catches an exception and returns its message as a value.
 */
#include "rtc/rtc_error.hpp"

#include "rtc/fallible.hpp"

#include <gtest/gtest.h>

namespace kest::rtc {
namespace {

using Record = bridge::RtcError;

TEST(EncodeRtcError, WritesFixedWidthHexHeaderThenMessage) {
  struct Case {
    Record record;
    std::string text;
  };
  // The fields in order are type (8 digits), detail (8), flag (2) and code (4), in lower case with
  // leading zeros. For example, type 11, detail 7, a set flag and 0xBEEF give 0000000b, 00000007,
  // 01 and beef.
  const Case cases[] = {
      {{7, "m", 0, false, 0},
       "00000007"
       "00000000"
       "00"
       "0000"
       "m"},
      {{10, "failed to initialize pc", 0, false, 0},
       "0000000a"
       "00000000"
       "00"
       "0000"
       "failed to initialize pc"},
      {{6, "", 0, false, 0},
       "00000006"
       "00000000"
       "00"
       "0000"},
      {{11, "x", 7, true, 0xBEEF},
       "0000000b"
       "00000007"
       "01"
       "beef"
       "x"},
      {{0xFFFFFFFF, "", 0xFFFFFFFF, true, 0xFFFF}, "ffffffffffffffff01ffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::encode_rtc_error(c.record), c.text);
  }
  // The header takes 8 + 8 + 2 + 4 = 22 bytes, and the one-letter message makes 23.
  EXPECT_EQ(bridge::encode_rtc_error({7, "m", 0, false, 0}).size(), 23u);
}

TEST(DecodeRtcError, ReadsFieldsByTheDigitRule) {
  struct Case {
    std::string text;
    std::optional<Record> record;
  };
  // A field may start with one plus sign and use either case, but a minus, a space or a second
  // plus makes the whole decode fail. Readable values outside the known range are reset instead:
  // details 8 and 11 become 0 while 7 stays. The flag counts as set only for the value 1, and the
  // code is kept even when the flag is clear.
  const Case cases[] = {
      {"0000000600000000000000", Record{6, "", 0, false, 0}},
      {"0000000c00000000000000msg", Record{0, "msg", 0, false, 0}},  // type 12 -> NONE
      {"0000000000000000000000msg", Record{0, "msg", 0, false, 0}},
      {"0000000300000008000000", Record{3, "", 0, false, 0}},         // detail 8 -> 0
      {"00000003000000070200ff", Record{3, "", 7, false, 0xFF}},      // flag 02 -> clear
      {"0000000300000007+100ff", Record{3, "", 7, true, 0xFF}},       // "+1" -> set
      {"0000000A0000000B01ABCDz", Record{10, "z", 0, true, 0xABCD}},  // upper case
      {"+0000006"
       "00000000"
       "00"
       "0000"
       "m",
       Record{6, "m", 0, false, 0}},
      {"00000006"
       "+0000001"
       "+1"
       "+fff",
       Record{6, "", 1, true, 0xFFF}},
      {"00000003-0000000000000x", std::nullopt},
      {"0000000300000000 0000000", std::nullopt},
      {"000000030000000000000", std::nullopt},  // 21 bytes
      {"", std::nullopt},
      {"000000030000000000"
       "00\xC3\xA9",
       std::nullopt},  // a field cut inside a character
      {"++000003000000000000000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_rtc_error(c.text), c.record) << c.text;
  }
}

TEST(DecodeRtcError, RoundTripsEncodedRecords) {
  // Uses values that decoding leaves alone: detail 3 is within range, and 4242 is written as 1092.
  // The message has a three-byte character to show that it passes unchanged.
  const Record record{9, "out of \xE2\x9C\x93 memory", 3, true, 4242};
  EXPECT_EQ(decode_rtc_error(bridge::encode_rtc_error(record)), record);
}

TEST(RtcErrorFromFailure, TypesByRecordOrKeepsWholeText) {
  struct Case {
    std::string text;
    RtcErrorType type;
    std::string message;
  };
  // There are three paths: a known type is kept with its message; a readable header with type 0 or
  // 12 becomes Internal with just the message; an unreadable header becomes Internal with the
  // entire text, header included.
  const Case cases[] = {
      {"0000000600000000000000bad state", RtcErrorType::InvalidState, "bad state"},
      {"0000000a"
       "00000000"
       "00"
       "0000"
       "failed to initialize pc",
       RtcErrorType::Internal, "failed to initialize pc"},
      {"0000000c00000000000000twelve", RtcErrorType::Internal, "twelve"},
      {"0000000000000000000000none", RtcErrorType::Internal, "none"},
      {"std::bad_alloc", RtcErrorType::Internal, "std::bad_alloc"},
      {"0000000-00000000000000x", RtcErrorType::Internal, "0000000-00000000000000x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtc_error_from_failure(c.text), (RtcError{c.type, c.message})) << c.text;
  }
}

TEST(RtcErrorText, NamesTypeAndMessage) {
  EXPECT_EQ(to_string(RtcError{RtcErrorType::InvalidState, "closed"}), "an RtcError occurred: InvalidState - closed");
  EXPECT_EQ(to_string(RtcError{RtcErrorType::InvalidSdp, "x"}), "an RtcError occurred: InvalidSdp - x");
  EXPECT_EQ(to_string(SdpParseError{"a=x", "bad"}), "Failed to parse sdp: a=x - bad");
}

TEST(CompletionOutcome, NoneIsSuccessWhateverTheMessage) {
  EXPECT_TRUE(completion_outcome({bridge::NONE, "ignored", 0, false, 0}).has_value());
  // Detail, flag and code are filled in here but do not reach the typed error, which is compared
  // by type and message alone.
  const auto failed = completion_outcome({bridge::INVALID_STATE, "late", 2, true, 5});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (RtcError{RtcErrorType::InvalidState, "late"}));
  EXPECT_EQ(completion_outcome({bridge::SYNTAX_ERROR, "s", 0, false, 0}).error().error_type, RtcErrorType::Internal);
}

TEST(SdpParseErrorText, EncodesAndDecodes) {
  struct Case {
    std::string text;
    std::optional<SdpParseError> error;
  };
  // The first 8 digits give the length of the offending line in bytes, and the rest is the
  // description. With 0000000B, 11 bytes make "a=candidate" and leave ":". The length ffffffff
  // guards the bounds check: adding 8 in 32 bits would wrap to 7 and seem to fit.
  const Case cases[] = {
      {"00000000all description", SdpParseError{"", "all description"}},
      {"00000003a=xbad line", SdpParseError{"a=x", "bad line"}},
      {"0000000Ba=candidate:", SdpParseError{"a=candidate", ":"}},
      {"00000003a=x", SdpParseError{"a=x", ""}},
      {"00000005abc", std::nullopt},           // shorter than the length says
      {"0000005", std::nullopt},               // fewer than 8 bytes
      {"0000000xabc", std::nullopt},           // not hexadecimal
      {"00000001\xC3\xA9rest", std::nullopt},  // line ends inside a character
      {"ffffffffabc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_sdp_parse_error(c.text), c.error) << c.text;
  }
  const SdpParseError error{"m=video 9 UDP/TLS/RTP/SAVPF 96", "Invalid port"};
  EXPECT_EQ(decode_sdp_parse_error(bridge::encode_sdp_parse_error(error)), error);
}

TEST(SdpParseErrorText, UnreadableFailureKeepsWholeTextAsDescription) {
  // The header promises 5 bytes but only 3 follow, so nothing is split off.
  EXPECT_EQ(sdp_parse_error_from_failure("00000005abc"), (SdpParseError{"", "00000005abc"}));
  EXPECT_EQ(sdp_parse_error_from_failure("00000001xy"), (SdpParseError{"x", "y"}));
}

TEST(CallFallible, TurnsExceptionsIntoRepairedFailureTexts) {
  const auto ok = call_fallible([] { return 5; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 5);
  // The byte FF can never occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  const auto failed = call_fallible([]() -> int { throw bridge::BridgeException("bad \xFF byte"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "bad \xEF\xBF\xBD byte");
  // Covers a standard exception and a callable that returns void.
  const auto plain = call_fallible([] { throw std::runtime_error("libyuv error: -1"); });
  EXPECT_EQ(plain.error(), "libyuv error: -1");
}

}  // namespace
}  // namespace kest::rtc
