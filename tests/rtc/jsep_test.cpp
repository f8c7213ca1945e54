/*
 * Checks how session descriptions and ICE candidates turn from text into typed values and back.
 * Parsing gives either a value or an error that holds the refused line and a description, so the
 * accepting tests read the value back while the refusing ones compare the error's strings exactly.
 * Everything here works on strings alone, with no peer connection.
 */
#include "rtc/jsep.hpp"

#include <gtest/gtest.h>

namespace kest::rtc {
namespace {

constexpr std::string_view kOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=sendrecv\r\n";

TEST(SdpType, ReadsExactlyTheFourTexts) {
  struct Case {
    std::string text;
    std::optional<SdpType> type;
  };
  // Matching is exact: a capital letter, a leading space or a trailing newline is refused, and so
  // is the empty text. Accepted texts must also come back unchanged from to_string.
  const Case cases[] = {
      {"offer", SdpType::Offer},   {"pranswer", SdpType::PrAnswer},
      {"answer", SdpType::Answer}, {"rollback", SdpType::Rollback},
      {"Offer", std::nullopt},     {" offer", std::nullopt},
      {"", std::nullopt},          {"answer\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto type = sdp_type_from_string(c.text);
    if (c.type) {
      ASSERT_TRUE(type.has_value()) << c.text;
      EXPECT_EQ(*type, *c.type);
      EXPECT_EQ(to_string(*type), c.text);
    } else {
      EXPECT_EQ(type, std::unexpected(std::string("invalid SdpType"))) << c.text;
    }
  }
}

TEST(SessionDescription, ParsesWritesAndClones) {
  auto parsed = SessionDescription::parse(kOffer, SdpType::Answer);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
  EXPECT_EQ(parsed->sdp_type(), SdpType::Answer);
  const std::string text = parsed->to_string();
  EXPECT_NE(text.find("m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"), std::string::npos);
  // Cloned before release() takes the description out of `parsed`, so the comparisons below show
  // that the copy keeps its own text and type.
  SessionDescription copy = parsed->clone();
  auto released = parsed->release();
  EXPECT_EQ(copy.to_string(), text);
  EXPECT_EQ(copy.sdp_type(), SdpType::Answer);
  EXPECT_NE(released, nullptr);
}

TEST(SessionDescription, RefusalNamesTheOffendingLine) {
  const std::string long_line = "a=" + std::string(200, 'x') + " bad";
  struct Case {
    std::string sdp;
    std::string line;
    std::string description;
  };
  // Empty input has no line to name, so its error line is empty. The byte 0xFF is not valid UTF-8
  // and is reported as EF BF BD, the encoding of the replacement character U+FFFD. The
  // 202-character media line must come back uncut.
  const Case cases[] = {
      {"v=0\r\nbogus\r\ns=-\r\n", "bogus", "expected <letter>=<value>"},
      {"", "", "the description is empty"},
      {"v=1\r\ns=-\r\n", "v=1", "the first line must be \"v=0\""},
      {"v=0\r\n" + std::string("\xFF") + "\r\n", "\xEF\xBF\xBD", "expected <letter>=<value>"},
      {"v=0\r\nm=" + std::string(200, 'y') + "\r\n", "m=" + std::string(200, 'y'),
       "a media line needs media, port, protocol and at least one format"},
  };
  for (const auto& c : cases) {
    const auto parsed = SessionDescription::parse(c.sdp, SdpType::Offer);
    ASSERT_FALSE(parsed.has_value()) << c.sdp;
    EXPECT_EQ(parsed.error().line, c.line);
    EXPECT_EQ(parsed.error().description, c.description);
  }
}

TEST(IceCandidate, ParsesAndNamesARefusedCandidate) {
  const std::string text = "candidate:1 1 udp 2122260223 127.0.0.1 54321 typ host generation 0";
  const auto parsed = IceCandidate::parse("0", 0, text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
  EXPECT_EQ(parsed->sdp_mid(), "0");
  EXPECT_EQ(parsed->sdp_mline_index(), 0);
  EXPECT_NE(parsed->candidate().find("127.0.0.1 54321 typ host"), std::string::npos);

  // The port is above 65535, and the error names the whole candidate as its line, not only the bad
  // field.
  const auto refused = IceCandidate::parse("0", 0, "candidate:1 1 udp 1 127.0.0.1 99999 typ host");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().line, "candidate:1 1 udp 1 127.0.0.1 99999 typ host");
  EXPECT_EQ(refused.error().description, "port \"99999\" is not a number from 0 to 65535");
  // An empty candidate is refused too.
  EXPECT_EQ(IceCandidate::parse("1", 2, "").error().line, "");
}

}  // namespace
}  // namespace kest::rtc
