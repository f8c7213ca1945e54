/*
 * Feeds SDP and ICE candidate text to the parsers and checks both outcomes. Accepted text must
 * give the right fields and, for the complete offer and the full candidate, come back out as text.
 * Refused text must give an error that says where and why, both in its message and as a separate
 * syntax record. A parse result is asserted before it is opened, because the checks after it read
 * the value or the error it holds.
 */
#include "engine/session_description.hpp"

#include <gtest/gtest.h>

namespace kest::engine {
namespace {

// The round trip compares this text byte for byte, so it must stay in the exact form the writer
// gives out: the same line order, the same letter case and CRLF after each line, the last one
// included.
constexpr std::string_view kOffer =
    "v=0\r\n"
    "o=- 123 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE video0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:video0\r\n"
    "a=sendonly\r\n"
    "a=msid:stream-1 track-1\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=ssrc-group:FID 1111 2222\r\n"
    "a=ssrc:1111 cname:stream-1\r\n"
    "a=ssrc:1111 msid:stream-1 track-1\r\n"
    "a=ssrc:2222 cname:stream-1\r\n"
    "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n";

TEST(SessionDescriptionTest, ParsesAndWritesBackTheSameText) {
  auto parsed = SessionDescription::parse(SdpType::Offer, kOffer);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The first star opens the result, the second the description it points to.
  const auto& description = **parsed;
  ASSERT_EQ(description.media().size(), 1u);
  const auto& video = description.media()[0];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.mid(), "video0");
  EXPECT_EQ(video.direction(), "sendonly");
  EXPECT_EQ(video.codec_name("96"), "VP8");
  EXPECT_EQ(video.stream_ids(), std::vector<std::string>{"stream-1"});
  // 1111 stands in three lines and 2222 in two, yet each is listed once, in order of first
  // appearance.
  EXPECT_EQ(video.ssrcs(), (std::vector<uint32_t>{1111, 2222}));
  EXPECT_EQ(description.mline_index("video0"), 0);
  EXPECT_EQ(description.to_string(), kOffer);
}

// `named` is looked for as a substring, so a case can pin the line number alone or the number with
// the quoted line.
struct BadSdp {
  std::string text;
  std::string named;  // what the error message must quote
};

class MalformedSdpTest : public testing::TestWithParam<BadSdp> {};

TEST_P(MalformedSdpTest, IsAnErrorNamingTheLine) {
  auto parsed = SessionDescription::parse(SdpType::Offer, GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().type(), RtcErrorType::SyntaxError);
  EXPECT_EQ(parsed.error().error_detail(), RtcErrorDetailType::SdpSyntaxError);
  EXPECT_NE(parsed.error().message().find(GetParam().named), std::string::npos) << parsed.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedSdpTest,
    testing::Values(BadSdp{"", "line 1"}, BadSdp{"v=1\r\ns=-\r\n", "line 1 \"v=1\""},
                    BadSdp{"v=0\r\no=- 1 IN IP4 1.2.3.4\r\ns=-\r\n", "line 2 \"o=- 1 IN IP4 1.2.3.4\""},
                    BadSdp{"v=0\r\ns=-\r\nm=video x UDP 96\r\n", "line 3 \"m=video x UDP 96\""},
                    BadSdp{"v=0\r\ns=-\r\nm=video 9 UDP 96\r\na=rtpmap:300 VP8/90000\r\n", "line 4"},
                    BadSdp{"v=0\r\ns=-\r\nm=video 9 UDP 96\r\nthis is not sdp\r\n", "line 4 \"this is not sdp\""},
                    BadSdp{"v=0\r\ns=-\r\nm=video 9 UDP 96\r\na=candidate:1 1 UDP 5 127.0.0.1 99999 typ host\r\n",
                           "line 4"},
                    BadSdp{"v=0\r\nt=0 0\r\n", "no \"s=\" line"}),
    // Named by position: the default name prints the case's bytes, pointers included.
    [](const testing::TestParamInfo<BadSdp>& info) { return "case" + std::to_string(info.index); });

TEST(SessionDescriptionTest, RefusalCarriesTheWholeLineAndTheReasonApart) {
  // 202 characters with no space: it fails for its missing fields, and the record must return it
  // uncut.
  const std::string long_line = "m=" + std::string(200, 'y');
  struct Case {
    std::string text;
    SdpSyntax syntax;
  };
  const Case cases[] = {
      {"", {"", 1, "the description is empty"}},
      {"v=0\r\ns=-\r\nm=video x UDP 96\r\n", {"m=video x UDP 96", 3, "port \"x\" is not a number from 0 to 65535"}},
      {"v=0\r\n" + long_line + "\r\n",
       {long_line, 2, "a media line needs media, port, protocol and at least one format"}},
      {"v=0\r\nt=0 0\r\n", {"t=0 0", 2, "the description has no \"s=\" line"}},
  };
  for (const auto& c : cases) {
    auto parsed = SessionDescription::parse(SdpType::Offer, c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().sdp_syntax(), c.syntax) << c.text;
  }
  // A candidate parsed alone belongs to no description, so its line number is 0 and the quoted
  // text is the whole input.
  const std::string candidate = "candidate:1 1 udp 1 127.0.0.1 70000 typ host";
  auto refused = Candidate::parse(candidate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sdp_syntax(), (SdpSyntax{candidate, 0, "port \"70000\" is not a number from 0 to 65535"}));
}

TEST(SessionDescriptionTest, RepairsTextThatIsNotUtf8) {
  // Neither byte is valid UTF-8 here: E9 opens a three-byte sequence but a space follows, and FF
  // never occurs. Each becomes one U+FFFD, written EF BF BD, and the description is still
  // accepted.
  std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=caf\xE9 \xFF\r\nt=0 0\r\n";
  auto parsed = SessionDescription::parse(SdpType::Answer, text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->session_lines()[2].value, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST(SessionDescriptionTest, TypeNamesRoundTrip) {
  for (auto type : {SdpType::Offer, SdpType::PrAnswer, SdpType::Answer, SdpType::Rollback})
    EXPECT_EQ(sdp_type_from_string(sdp_type_to_string(type)), type);
  // Names match by exact case, so a capital letter makes this one unknown.
  EXPECT_EQ(sdp_type_from_string("Offer"), std::nullopt);
}

// The "a=" prefix is accepted but not written back, and "udp" is kept as read but written in
// capitals. The pairs after the known fields keep their order.
TEST(CandidateTest, ParsesAllFieldsAndWritesThemBack) {
  auto c = Candidate::parse(
      "a=candidate:842163049 1 udp 1677729535 203.0.113.5 50123 typ srflx raddr 127.0.0.1 rport 40000 generation 0 "
      "ufrag abcd");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->foundation, "842163049");
  EXPECT_EQ(c->protocol, "udp");
  EXPECT_EQ(c->priority, 1677729535u);
  EXPECT_EQ(c->address, "203.0.113.5");
  EXPECT_EQ(c->port, 50123);
  EXPECT_EQ(c->type, "srflx");
  EXPECT_EQ(c->related_port, 40000);
  EXPECT_FALSE(c->is_loopback());
  EXPECT_EQ(c->to_string(),
            "candidate:842163049 1 UDP 1677729535 203.0.113.5 50123 typ srflx raddr 127.0.0.1 rport 40000 "
            "generation 0 ufrag abcd");
  // Written text must parse again and then stay the same, which also shows that "UDP" in capitals
  // is accepted.
  auto again = Candidate::parse(c->to_string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_string(), c->to_string());
}

TEST(CandidateTest, MalformedCandidatesNameTheBadField) {
  struct Case {
    std::string text, named;
  };
  // Each text breaks one field. 99999999999 does not fit in 32 bits, "type" stands where "typ"
  // must, and the last one ends on a key without its value. The message must quote the whole
  // candidate as well as the bad part.
  for (const auto& [text, named] : std::vector<Case>{
           {"1 1 udp 1 127.0.0.1 5000 typ host", "candidate:"},
           {"candidate:1 0 udp 1 127.0.0.1 5000 typ host", "component \"0\""},
           {"candidate:1 1 sctp 1 127.0.0.1 5000 typ host", "transport \"sctp\""},
           {"candidate:1 1 udp 99999999999 127.0.0.1 5000 typ host", "priority"},
           {"candidate:1 1 udp 1 127.0.0.1 70000 typ host", "port \"70000\""},
           {"candidate:1 1 udp 1 127.0.0.1 5000 type host", "\"typ\""},
           {"candidate:1 1 udp 1 127.0.0.1 5000 typ magic", "type \"magic\""},
           {"candidate:1 1 udp 1 127.0.0.1 5000 typ host generation", "\"generation\" has no value"},
       }) {
    auto c = Candidate::parse(text);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().message().find(named), std::string::npos) << c.error().message();
    EXPECT_NE(c.error().message().find(text), std::string::npos) << c.error().message();
  }
}

TEST(CandidateTest, IceCandidateKeepsMidAndIndexAndRepairsText) {
  // C3 opens a two-byte sequence that the end of the string cuts off, so it too is replaced by
  // U+FFFD.
  auto c = IceCandidate::parse("vi\xC3", 2, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->sdp_mid(), "vi\xEF\xBF\xBD");
  EXPECT_EQ((*c)->sdp_mline_index(), 2);
  EXPECT_TRUE((*c)->candidate().is_loopback());
  // The trailing "gen" has no value, which is enough for a refusal. The message quotes the input,
  // so the FF byte must be repaired there as well.
  auto bad = IceCandidate::parse("0", 0, "candidate:1 1 UDP 1 \xFF 40000 typ host gen");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace kest::engine
