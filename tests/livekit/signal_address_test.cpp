/*
 * Checks how a server address becomes the signalling endpoint. One parse yields the text for logs,
 * the Host header, the bare host and the request target, and the query with its token may appear
 * only in the last.
 */
#include "livekit/signal_address.hpp"

#include <gtest/gtest.h>

namespace kest::livekit {
namespace {

struct AddressCase {
  std::string address;
  std::string log_text;  // empty: refused
  std::string host_header;
};

TEST(SignalAddress, SchemesPortsAndPaths) {
  // http and https turn into ws and wss, and host names into lower case. Port 80 is dropped as the
  // default of ws, while 8443 stays. Trailing slashes, query and fragment go before "/rtc" is
  // added: "/livekit//" gives "/livekit/rtc".
  const AddressCase cases[] = {
      {"ws://127.0.0.1:7880", "ws://127.0.0.1:7880/rtc", "127.0.0.1:7880"},
      {"WSS://Media.Example.org", "wss://media.example.org/rtc", "media.example.org"},
      {"https://media.example.org/", "wss://media.example.org/rtc", "media.example.org"},
      {"http://media.example.org:80/livekit//", "ws://media.example.org/livekit/rtc", "media.example.org"},
      {"HTTPS://[::1]:8443/sfu?x=1#f", "wss://[::1]:8443/sfu/rtc", "[::1]:8443"},
      {"ftp://media.example.org", "", ""},
      {"media.example.org", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_signal_address(c.address);
    if (c.log_text.empty()) {
      ASSERT_FALSE(parsed) << c.address;
      EXPECT_EQ(parsed.error().kind, Error::Kind::InvalidAddress);
      continue;
    }
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(parsed->log_text(), c.log_text) << c.address;
    EXPECT_EQ(parsed->host_header(), c.host_header) << c.address;
  }
}

TEST(SignalAddress, QueryIsPercentEncodedAndLeftOutOfTheLogText) {
  const auto parsed = parse_signal_address("wss://[::1]:8443/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bare_host(), "::1");
  // A space becomes %20 and a plus sign %2B, so neither can be mistaken for the other.
  EXPECT_EQ(parsed->target({{"access_token", "a.b+c/=d"}, {"sid", "PA_1 2&x"}}),
            "/rtc?access_token=a.b%2Bc%2F%3Dd&sid=PA_1%202%26x");
  EXPECT_EQ(parsed->log_text().find('?'), std::string::npos);
}

}  // namespace
}  // namespace kest::livekit
