#include "core/links/links.hpp"

#include <gtest/gtest.h>

namespace kest::links {

// Readable failures (found by argument-dependent lookup, so outside the anonymous namespace).
void PrintTo(const MeetingLink& l, std::ostream* os) {
  *os << "{" << l.code << ", " << l.server.value_or("<none>") << ", " << l.passcode << "}";
}

namespace {

using Link = std::optional<MeetingLink>;

Link link(std::string code, std::optional<std::string> server = std::nullopt, std::string passcode = "") {
  return MeetingLink{std::move(code), std::move(server), std::move(passcode)};
}

TEST(ParseMeetingLink, ReadsLinksAndBareIds) {
  const std::string n = "123456789";
  const std::pair<std::string, Link> cases[] = {
      {n, link(n)},
      {" \t123 456-789\u3000\u00A0", link(n)},
      {"123-456-789-0", link("1234567890")},
      {"12345678", std::nullopt},
      {"1234a56789", std::nullopt},
      {"123\t456789", std::nullopt},
      {"123\u00A0456789", std::nullopt},
      {"", std::nullopt},
      {" \u2003 ", std::nullopt},
      {"example.com/j/" + n, link(n, "https://example.com")},
      {"https://example.com:8443/j/" + n + "?pwd=abc", link(n, "https://example.com:8443", "abc")},
      {"http://example.com:80/j/" + n + "?x=1&pwd=a+b&pwd=c", link(n, "http://example.com", "a b")},
      {"HTTPS://EXAMPLE.COM/j/" + n, link(n, "https://example.com")},
      {"https://example.com/j/" + n + "/", std::nullopt},
      {"https://example.com/j/12-34", link("1234", "https://example.com")},
      {"https://example.com/x/j/1/99", link("99", "https://example.com")},
      {"https://example.com/j/abc", std::nullopt},
      {"ftp://example.com/j/" + n, link(n)},
      {"https://user:pa@ss@example.com/j/" + n, link(n, "https://example.com")},
      {"example.com/path?next=https://other.example", std::nullopt},
      {"example.com:8443", std::nullopt},
      {"/j/" + n, link(n, "https://j")},
      // The last segment is percent-decoded before its digits are taken.
      {"https://example.com/j/%31%32%33", link("123", "https://example.com")},
      {"https://example.com/j/12%2034", link("1234", "https://example.com")},
      {"https://example.com/j/１２３", std::nullopt},
      {"https://bücher.example/j/42?pwd=%C3%A9t%C3%A9", link("42", "https://xn--bcher-kva.example", "été")},
      {"https://example.com/j/42?pwd=%ZZ&pwd=x", link("42", "https://example.com", "%ZZ")},
      {"https://example.com/j/42?&pwd&pwd=x", link("42", "https://example.com", "")},
      {"https://example.com/j/42?p%77d=%FF", link("42", "https://example.com", "\uFFFD")},
      {"https://example.com/j/42#pwd=x", link("42", "https://example.com")},
      {"https://example.com/j/42/../43", link("43", "https://example.com")},
      {"https://[::1]:8080/j/5", link("5", "https://[::1]:8080")},
      {"https://exa mple.com/j/1", std::nullopt},
      {"https://example.com:99999/j/1", std::nullopt},
      {"mailto:x/j/1", std::nullopt},
      {"foo://host/j/7", link("7")},
      {"file:///C:/j/8", link("8")},
      {"\xFF/j/1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_meeting_link(text), expected) << text;
  }
}

TEST(NormalizeServer, GivesTheBaseUrl) {
  using S = std::optional<std::string>;
  const std::pair<std::string, S> cases[] = {
      {"example.com", "https://example.com"},
      {"  Example.COM/ \u2028", "https://example.com"},
      {"https://example.com:8443/some/path?q#f", "https://example.com:8443"},
      {"http://example.com:80", "http://example.com"},
      {"HTTP://Example.com:0080/", "http://example.com"},
      {"example.com:443", "https://example.com"},
      {"example.com:8443", "https://example.com:8443"},
      {"http://example.com:443", "http://example.com:443"},
      {"https://user:secret@example.com/", "https://example.com"},
      {"https:///\\example.com", "https://example.com"},
      {"https:/\\example.com", "https://https"},
      {"https:example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"wss://example.com", std::nullopt},
      {"example.com/path?next=https://other.example", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"/j/123456789", "https://j"},
      {"bücher.example", "https://xn--bcher-kva.example"},
      {"BÜCHER.Example", "https://xn--bcher-kva.example"},
      {"https://ex%41mple.com", "https://example.com"},
      {"https://exa%20mple.com", std::nullopt},
      {"https://exa<mple.com", std::nullopt},
      {"https://example.com.", "https://example.com."},
      {"http://a..b", "http://a..b"},
      {"http://192.168.0.1:8080", "http://192.168.0.1:8080"},
      {"http://0x7f.1", "http://127.0.0.1"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://0300.0250.1", "http://192.168.0.1"},
      {"http://4294967295", "http://255.255.255.255"},
      {"http://4294967296", std::nullopt},
      {"https://256.0.0.1", std::nullopt},
      {"https://1.2.3.4.5", std::nullopt},
      {"https://example.1", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"http://[2001:DB8::8a2e:370:7334]:8080", "http://[2001:db8::8a2e:370:7334]:8080"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]"},
      {"http://[::ffff:192.0.2.1]", "http://[::ffff:c000:201]"},
      {"http://[1::2::3]", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[::1.2.3]", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"https://example.com:8a", std::nullopt},
      {"https://user@", std::nullopt},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://xn--ls8h.example", "https://xn--ls8h.example"},
      {"https://a\u200Db.example", std::nullopt},
      {"https://\xC3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(normalize_server(text), expected) << text;
  }
}

}  // namespace
}  // namespace kest::links
