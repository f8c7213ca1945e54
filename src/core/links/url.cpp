/*
 * Parses an absolute URL with a state machine that takes one code point at a time. parse_url
 * decodes and cleans the text, then a Parser feeds each character to step, which acts on the
 * current state and may move the read position to look at a character again or skip one. The parts
 * of the URL are stored as their states finish, while path segments are gathered separately and
 * joined at the end. Any refused character, host or port makes the whole result none, and reading
 * stops at the "#" of a fragment.
 */
#include "core/links/url.hpp"

#include <algorithm>
#include <vector>

#include "core/links/host.hpp"
#include "core/links/percent.hpp"
#include "core/text/utf8.hpp"

namespace kest::links {
namespace {

constexpr char32_t eof = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port, so it has to be named apart from the others.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// With `normalized` only "C:" passes; without it "C|" does too.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// An escaped dot counts as a dot, in either case of the "e". The path encoder leaves "%" alone, so
// such escapes reach this test as typed.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
};

// Good for one run: the result is moved out and the state is not reset.
class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  std::optional<Url> run() {
    // Runs one step past the last character, so that each state sees `eof` and can finish its
    // part.
    for (std::ptrdiff_t p = 0; p <= static_cast<std::ptrdiff_t>(in_.size()); ++p) {
      p_ = p;
      const char32_t c = p < static_cast<std::ptrdiff_t>(in_.size()) ? in_[static_cast<std::size_t>(p)] : eof;
      if (!step(c)) return std::nullopt;
      if (fragment_) break;  // the fragment is not read
      // step may have moved p_. After back() the loop's own increment lands on the same character
      // again, now read in the new state.
      p = p_;
    }
    if (opaque_path_) {
      url_.path = *opaque_path_;
    } else {
      for (const std::string& segment : segments_) url_.path += "/" + segment;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[static_cast<std::size_t>(i)] : eof;
  }
  bool is_slash(char32_t c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(char32_t c) const {
    return c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  void back() { --p_; }

  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (!is_alpha(c)) return false;  // no scheme, and there is no base URL
        buffer_ += lower(c);
        state_ = State::Scheme;
        return true;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(c);
          return true;
        }
        if (c != ':') return false;
        url_.scheme = text::encode_utf8(buffer_);
        special_ = is_special(url_.scheme);
        buffer_.clear();
        if (url_.scheme == "file")
          state_ = State::File;
        else if (special_)
          state_ = State::SpecialAuthoritySlashes;
        else if (at(p_ + 1) == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          opaque_path_ = "";
          state_ = State::OpaquePath;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/')
          ++p_;
        else
          back();
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          back();
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          back();
        }
        return true;

      case State::Authority:
        if (c == '@') {
          // User name and password: read past, never kept.
          at_sign_seen_ = true;
          // Clearing at each "@" makes the last one the divider: in "a@b@c" only "c" is left to be
          // read as the host.
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += c;
        }
        return true;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::Port;
        } else if (ends_authority(c)) {
          back();
          // Only special schemes need a host here; for others an empty one is accepted and stored
          // as an empty string.
          if (special_ && buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += c;
        }
        return true;

      case State::Port:
        if (is_digit(c)) {
          buffer_ += c;
          return true;
        }
        if (!ends_authority(c)) return false;
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (const char32_t d : buffer_) {
            port = port * 10 + (d - '0');
            // Tested after each digit, so the number cannot overflow however many digits there
            // are. Leading zeros are harmless.
            if (port > 65535) return false;
          }
          // A scheme without a default compares unequal to any number, so its port is kept.
          if (port != default_port(url_.scheme)) url_.port = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        back();
        return true;

      case State::File:
        // A file URL has a host from the start, though an empty one, and keeps it when a drive
        // letter or a bare path follows.
        url_.host = "";
        slash_or_path(c, State::FileSlash);
        return true;

      case State::FileSlash:
        slash_or_path(c, State::FileHost);
        return true;

      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          const std::string text = text::encode_utf8(buffer_);
          if (is_windows_drive_letter(text, false)) {
            segment_ = text;  // a drive letter starts the path, not the host
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            state_ = State::PathStart;
          } else {
            if (!take_host()) return false;
            if (url_.host == "localhost") url_.host = "";
            state_ = State::PathStart;
          }
        } else {
          buffer_ += c;
        }
        return true;

      case State::PathStart:
        if (special_) {
          state_ = State::Path;
          // A leading slash is consumed here, since joining the segments writes it again. Anything
          // else, `eof` included, is put back for Path to handle.
          if (c != '/' && c != '\\') back();
        } else if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          fragment_ = true;
        } else if (c != eof) {
          state_ = State::Path;
          if (c != '/') back();
        }
        return true;

      case State::Path:
        if (c == eof || is_slash(c) || c == '?' || c == '#') {
          // Must run before the state changes, as it stores the segment gathered so far. At `eof`
          // it also stores the last one.
          end_segment(c);
          if (c == '?') {
            url_.query = "";
            state_ = State::Query;
          }
          if (c == '#') fragment_ = true;
        } else {
          percent_encode(c, PercentSet::Path, segment_);
        }
        return true;

      case State::OpaquePath:
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          fragment_ = true;
        } else if (c != eof) {
          // Opaque text is appended as it comes: "." and ".." are not resolved, and spaces are
          // kept.
          percent_encode(c, PercentSet::C0Control, *opaque_path_);
        }
        return true;

      case State::Query:
        if (c == '#')
          fragment_ = true;
        else if (c != eof)
          percent_encode(c, special_ ? PercentSet::SpecialQuery : PercentSet::Query, *url_.query);
        return true;
    }
    return false;
  }

  // A file URL's slashes lead to `next`; anything else starts the path.
  void slash_or_path(char32_t c, State next) {
    if (c == '/' || c == '\\') {
      state_ = next;
    } else {
      state_ = State::Path;
      back();
    }
  }

  // On success the buffer is left empty for the port or path that follows. The host is parsed as
  // opaque unless the scheme is special.
  bool take_host() {
    std::optional<std::string> host = parse_host(buffer_, !special_);
    if (!host) return false;
    url_.host = std::move(host);
    buffer_.clear();
    return true;
  }

  // A path segment has ended at `c`: resolve "." and "..", keep the rest.
  void end_segment(char32_t c) {
    const bool slash = is_slash(c);
    if (is_double_dot(segment_)) {
      const bool keep_drive =
          url_.scheme == "file" && segments_.size() == 1 && is_windows_drive_letter(segments_.front(), true);
      if (!segments_.empty() && !keep_drive) segments_.pop_back();
      if (!slash) segments_.emplace_back();
    } else if (is_single_dot(segment_)) {
      if (!slash) segments_.emplace_back();
    } else {
      // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the form the
      // keep_drive test expects.
      if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(segment_, false)) segment_[1] = ':';
      segments_.push_back(segment_);
    }
    segment_.clear();
  }

  std::u32string in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  bool special_ = false;
  // Holds the scheme, the authority, the host and the port in turn. Each state must leave it empty
  // for the next.
  std::u32string buffer_;
  std::string segment_;
  std::vector<std::string> segments_;
  // Set only when the path is opaque; run then uses it instead of segments_.
  std::optional<std::string> opaque_path_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool fragment_ = false;
};

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::optional<std::u32string> input = text::decode_utf8(text);
  if (!input) return std::nullopt;
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::u32string_view trimmed = *input;
  while (!trimmed.empty() && trimmed.front() <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() <= 0x20) trimmed.remove_suffix(1);
  // Tabs and newlines inside the text are removed before parsing, so a link broken across two
  // lines still reads as one. Text that ends up empty fails at the first step, which needs a
  // letter.
  std::u32string cleaned;
  std::ranges::copy_if(trimmed, std::back_inserter(cleaned),
                       [](char32_t c) { return c != 0x09 && c != 0x0A && c != 0x0D; });
  return Parser(std::move(cleaned)).run();
}

}  // namespace kest::links
