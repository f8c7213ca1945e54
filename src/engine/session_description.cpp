/*
 * Turns SDP text into a session-level line list plus one section per m= line, and writes it back
 * as text. Parsing checks one line at a time: the check functions return a reason string, and the
 * first non-empty reason ends the parse as a syntax error carrying the line and its number. Lines
 * that pass are stored as type and value, so the section getters search those stored lines on each
 * call instead of reading cached fields. ICE candidates have their own parser, which is used both
 * for candidate attributes inside a description and for candidates that arrive separately.
 */
#include "engine/session_description.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace kest::engine {

namespace {

// Returns views into the caller's text, so the text must outlive the result. Runs of spaces and
// tabs count as one separator, and blank input gives an empty vector.
std::vector<std::string_view> split_ws(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Succeeds only if the whole text is one number that fits T: "48000" passes, while "48000x", "+5"
// and an overflowing value fail. The range check therefore comes from the type of the variable
// passed in. With trailing characters, value has already been written when this returns false.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The reason a line is malformed, or empty when it is fine.
std::string check_media_line(std::string_view value, MediaSection& section) {
  auto tokens = split_ws(value);
  if (tokens.size() < 4) return "a media line needs media, port, protocol and at least one format";
  section.media = std::string(tokens[0]);
  // A port may carry a count, as in "9/2"; only the part before the slash is parsed and kept.
  std::string_view port = tokens[1].substr(0, tokens[1].find('/'));
  if (!parse_number(port, section.port)) return fmt::format("port \"{}\" is not a number from 0 to 65535", tokens[1]);
  section.protocol = std::string(tokens[2]);
  for (size_t i = 3; i < tokens.size(); ++i) section.formats.emplace_back(tokens[i]);
  return {};
}

// Checks only the attributes named below; any other name passes with whatever value it has.
// Follows the same convention as the media line check, where an empty string means the line is
// fine.
std::string check_attribute(std::string_view value) {
  auto colon = value.find(':');
  std::string_view name = value.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  if (name.empty()) return "an attribute needs a name";
  if (name == "rtpmap") {
    auto tokens = split_ws(rest);
    int pt = 0;
    if (tokens.size() != 2 || !parse_number(tokens[0], pt) || pt < 0 || pt > 127)
      return "rtpmap needs a payload type from 0 to 127 and an encoding";
    // For "111 opus/48000/2" the encoding is "opus/48000/2": the slash is at 4, the text after it
    // is "48000/2", and cutting at the next slash leaves the rate "48000". A slash at 0 would mean
    // an empty codec name.
    auto encoding = tokens[1];
    auto slash = encoding.find('/');
    uint32_t rate = 0;
    if (slash == 0 || slash == std::string_view::npos) return "rtpmap encoding needs a name and a clock rate";
    auto rate_text = encoding.substr(slash + 1);
    rate_text = rate_text.substr(0, rate_text.find('/'));
    if (!parse_number(rate_text, rate)) return fmt::format("clock rate \"{}\" is not a number", rate_text);
  } else if (name == "fmtp" || name == "rtcp-fb") {
    // "*" stands for all payload types and is accepted in place of a number. The parameters after
    // it are not checked.
    auto tokens = split_ws(rest);
    int pt = 0;
    if (tokens.empty() || (tokens[0] != "*" && (!parse_number(tokens[0], pt) || pt < 0 || pt > 127)))
      return fmt::format("{} needs a payload type from 0 to 127", name);
  } else if (name == "mid") {
    if (rest.empty()) return "mid needs a value";
  } else if (name == "candidate") {
    // Passes the whole value, not rest, because the candidate parser expects the "candidate:"
    // prefix. Only the message is kept; the caller wraps it in an error with the real line number.
    auto candidate = Candidate::parse(value);
    if (!candidate) return candidate.error().message();
  }
  return {};
}

// Line types without a case here are accepted unchecked. Media lines do not come through here,
// since they also have to fill a section.
std::string check_line(char type, std::string_view value) {
  auto tokens = split_ws(value);
  switch (type) {
    case 'o':
      if (tokens.size() != 6) return "an origin line needs 6 fields";
      break;
    case 't': {
      uint64_t start = 0, stop = 0;
      if (tokens.size() != 2 || !parse_number(tokens[0], start) || !parse_number(tokens[1], stop))
        return "a timing line needs two numbers";
      break;
    }
    case 'c':
      if (tokens.size() != 3 || tokens[0] != "IN" || (tokens[1] != "IP4" && tokens[1] != "IP6"))
        return "a connection line needs \"IN IP4|IP6 <address>\"";
      break;
    case 'a':
      return check_attribute(value);
    default:
      break;
  }
  return {};
}

// Line numbers start at 1. The message shows at most 120 bytes of the line so that it stays
// readable, while the attached syntax details keep the full line.
RtcError syntax_error(size_t line_number, std::string_view line, std::string_view reason) {
  constexpr size_t kShown = 120;
  std::string shown(line.substr(0, kShown));
  if (line.size() > kShown) shown += "...";
  RtcError error(RtcErrorType::SyntaxError, fmt::format("Invalid SDP line {} \"{}\": {}", line_number, shown, reason));
  error.set_error_detail(RtcErrorDetailType::SdpSyntaxError);
  error.set_sdp_syntax({std::string(line), line_number, std::string(reason)});
  return error;
}

// The first match wins. A bare flag gives an empty string, which differs from nullopt for an
// absent attribute. Testing for the colon right after the name keeps "mid" from matching a longer
// name such as "midx:1".
std::optional<std::string> find_attribute(const std::vector<SdpLine>& lines, std::string_view name) {
  for (const auto& line : lines) {
    if (line.type != 'a') continue;
    std::string_view v = line.value;
    if (v == name) return std::string();
    if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == ':')
      return std::string(v.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string_view sdp_type_to_string(SdpType type) {
  switch (type) {
    case SdpType::Offer:
      return "offer";
    case SdpType::PrAnswer:
      return "pranswer";
    case SdpType::Answer:
      return "answer";
    case SdpType::Rollback:
      return "rollback";
  }
  // Reached only by a value outside the four enumerators.
  return "offer";
}

// Compares against the strings of sdp_type_to_string, so both directions stay in step. The match
// is exact and case-sensitive, but a new enumerator has to be added to this list too.
std::optional<SdpType> sdp_type_from_string(std::string_view text) {
  for (auto type : {SdpType::Offer, SdpType::PrAnswer, SdpType::Answer, SdpType::Rollback})
    if (sdp_type_to_string(type) == text) return type;
  return std::nullopt;
}

std::optional<std::string> MediaSection::attribute(std::string_view name) const { return find_attribute(lines, name); }

// Collects the values in line order, duplicates included. Unlike attribute(), it skips bare flags
// that have no colon.
std::vector<std::string> MediaSection::attributes(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string_view v = line.value;
    if (line.type == 'a' && v.size() > name.size() && v.starts_with(name) && v[name.size()] == ':')
      out.emplace_back(v.substr(name.size() + 1));
  }
  return out;
}

// Empty when the section has no mid line, so looking up an empty mid finds the first section
// without one.
std::string MediaSection::mid() const { return attribute("mid").value_or(""); }

// The first direction line of the section decides; without one the result is "sendrecv", the SDP
// default.
std::string MediaSection::direction() const {
  for (const auto& line : lines)
    if (line.type == 'a' &&
        (line.value == "sendrecv" || line.value == "sendonly" || line.value == "recvonly" || line.value == "inactive"))
      return line.value;
  return "sendrecv";
}

// Payload types are compared as text. With "111 opus/48000/2", asking for "111" gives "opus"; a
// payload type without an rtpmap line gives an empty string.
std::string MediaSection::codec_name(std::string_view payload_type) const {
  for (const auto& map : attributes("rtpmap")) {
    auto tokens = split_ws(map);
    if (tokens.size() == 2 && tokens[0] == payload_type) return std::string(tokens[1].substr(0, tokens[1].find('/')));
  }
  return {};
}

// Gathers ids from msid lines first and then from the older per-SSRC form, each id once and in
// order of appearance. The id "-" means the track belongs to no stream and is left out.
std::vector<std::string> MediaSection::stream_ids() const {
  std::vector<std::string> out;
  auto add = [&out](std::string_view id) {
    if (id != "-" && std::find(out.begin(), out.end(), id) == out.end()) out.emplace_back(id);
  };
  for (const auto& msid : attributes("msid")) {
    auto tokens = split_ws(msid);
    if (!tokens.empty()) add(tokens[0]);
  }
  for (const auto& ssrc : attributes("ssrc")) {
    auto tokens = split_ws(ssrc);
    // In "1234 msid:stream track" the second token is "msid:stream", and dropping its 5-character
    // prefix leaves "stream".
    if (tokens.size() >= 2 && tokens[1].starts_with("msid:")) add(tokens[1].substr(5));
  }
  return out;
}

// An SSRC usually has several lines, one per source attribute, so repeats are dropped and the
// order of first appearance is kept.
std::vector<uint32_t> MediaSection::ssrcs() const {
  std::vector<uint32_t> out;
  for (const auto& line : attributes("ssrc")) {
    uint32_t ssrc = 0;
    // Calls from_chars directly because parse_number would reject the text after the number, as in
    // "1234 cname:x". Values that are not numbers or exceed 32 bits are skipped.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), ssrc);
    if (error == std::errc() && end != line.data() && std::find(out.begin(), out.end(), ssrc) == out.end())
      out.push_back(ssrc);
  }
  return out;
}

RtcErrorOr<std::unique_ptr<SessionDescription>> SessionDescription::parse(SdpType type, std::string_view raw) {
  // The local variable may share its name with the namespace, since lookup before "::" considers
  // only namespaces and types. The line views below point into this copy, so it must live until
  // parsing ends.
  std::string text = text::valid_utf8(raw);
  auto description = std::make_unique<SessionDescription>();
  description->type_ = type;
  // A rollback carries no session content, so its text is ignored and the description stays empty.
  if (type == SdpType::Rollback) return description;

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  // Accepts both CRLF and bare LF, and a last line without an ending. A final line ending adds no
  // empty line, but a blank line elsewhere is kept and then rejected below.
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) return std::unexpected(syntax_error(1, "", "the description is empty"));

  bool has_session_name = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t number = i + 1;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
      return std::unexpected(syntax_error(number, line, "expected <letter>=<value>"));
    char type_char = line[0];
    std::string_view value = line.substr(2);
    if (i == 0 && (type_char != 'v' || value != "0"))
      return std::unexpected(syntax_error(number, line, "the first line must be \"v=0\""));
    if (type_char == 'm') {
      MediaSection section;
      if (auto reason = check_media_line(value, section); !reason.empty())
        return std::unexpected(syntax_error(number, line, reason));
      description->media_.push_back(std::move(section));
      // The m= line itself is not stored among the section's lines, because to_string() rebuilds
      // it from the parsed fields. Later lines go to this section until the next m= line.
      continue;
    }
    if (auto reason = check_line(type_char, value); !reason.empty())
      return std::unexpected(syntax_error(number, line, reason));
    if (type_char == 's') has_session_name = true;
    SdpLine parsed{type_char, std::string(value)};
    if (description->media_.empty())
      description->session_.push_back(std::move(parsed));
    else
      description->media_.back().lines.push_back(std::move(parsed));
  }
  // No single line is at fault here, so the error points at the last one.
  if (!has_session_name)
    return std::unexpected(syntax_error(lines.size(), lines.back(), "the description has no \"s=\" line"));
  return description;
}

// Each line ends in CRLF, whatever the input used. Media lines are rebuilt with single spaces and
// without a port count, so "9/2" comes back as "9".
std::string SessionDescription::to_string() const {
  std::string out;
  for (const auto& line : session_) out += fmt::format("{}={}\r\n", line.type, line.value);
  for (const auto& section : media_) {
    out += fmt::format("m={} {} {}", section.media, section.port, section.protocol);
    for (const auto& format : section.formats) out += " " + format;
    out += "\r\n";
    for (const auto& line : section.lines) out += fmt::format("{}={}\r\n", line.type, line.value);
  }
  return out;
}

// The pointer refers into the description's own list: it must not outlive the description or a
// change to that list. It is null when no section has the mid.
const MediaSection* SessionDescription::find_media(std::string_view mid) const {
  for (const auto& section : media_)
    if (section.mid() == mid) return &section;
  return nullptr;
}

// The value is given without "a=" and is stored unchecked at the end of the section. An index past
// the last section is ignored.
void SessionDescription::add_media_attribute(size_t index, std::string value) {
  if (index < media_.size()) media_[index].lines.push_back({'a', std::move(value)});
}

void SessionDescription::remove_media_attributes(size_t index, std::string_view name,
                                                 const std::function<bool(std::string_view value)>& matches) {
  if (index >= media_.size()) return;
  std::erase_if(media_[index].lines, [&](const SdpLine& line) {
    std::string_view v = line.value;
    // Keeps everything except attributes of the form name:value, so a bare flag of the same name
    // stays.
    if (line.type != 'a' || v.size() <= name.size() || !v.starts_with(name) || v[name.size()] != ':') return false;
    // An empty predicate removes every value of that name; otherwise it sees only the text after
    // the colon.
    return !matches || matches(v.substr(name.size() + 1));
  });
}

std::optional<int> SessionDescription::mline_index(std::string_view mid) const {
  for (size_t i = 0; i < media_.size(); ++i)
    if (media_[i].mid() == mid) return static_cast<int>(i);
  return std::nullopt;
}

// Accepts the value with or without a leading "a=". The first eight tokens are fixed by position,
// and the rest are read as key and value pairs.
RtcErrorOr<Candidate> Candidate::parse(std::string_view raw) {
  std::string text = text::valid_utf8(raw);
  std::string_view body = text;
  if (body.starts_with("a=")) body.remove_prefix(2);
  auto fail = [&](std::string_view reason) {
    RtcError error(RtcErrorType::SyntaxError, fmt::format("Invalid candidate \"{}\": {}", text, reason));
    // Line number 0 marks a candidate parsed on its own; within a description, the caller reports
    // the real line.
    error.set_sdp_syntax({text, 0, std::string(reason)});
    return std::unexpected(std::move(error));
  };
  if (!body.starts_with("candidate:")) return fail("it does not start with \"candidate:\"");
  body.remove_prefix(10);
  auto tokens = split_ws(body);
  if (tokens.size() < 8)
    return fail("a candidate needs foundation, component, transport, priority, address, port and type");
  Candidate c;
  c.foundation = std::string(tokens[0]);
  if (c.foundation.size() > 32 || !std::all_of(c.foundation.begin(), c.foundation.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/';
      }))
    return fail(fmt::format("foundation \"{}\" is not 1 to 32 ICE characters", tokens[0]));
  if (!parse_number(tokens[1], c.component) || c.component < 1 || c.component > 256)
    return fail(fmt::format("component \"{}\" is not a number from 1 to 256", tokens[1]));
  // Lowercased so that "UDP" and "udp" are treated alike; to_string() writes upper case again.
  c.protocol = lower(tokens[2]);
  if (c.protocol != "udp" && c.protocol != "tcp")
    return fail(fmt::format("transport \"{}\" is neither udp nor tcp", tokens[2]));
  if (!parse_number(tokens[3], c.priority))
    return fail(fmt::format("priority \"{}\" is not a 32-bit number", tokens[3]));
  c.address = std::string(tokens[4]);
  if (!parse_number(tokens[5], c.port))
    return fail(fmt::format("port \"{}\" is not a number from 0 to 65535", tokens[5]));
  if (tokens[6] != "typ") return fail(fmt::format("expected \"typ\", found \"{}\"", tokens[6]));
  c.type = std::string(tokens[7]);
  if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay")
    return fail(fmt::format("type \"{}\" is not host, srflx, prflx or relay", tokens[7]));
  // With 12 tokens, 4 remain after the fixed 8 and form two pairs; with 11, the last key has no
  // value and is named in the error.
  if ((tokens.size() - 8) % 2 != 0) return fail(fmt::format("\"{}\" has no value", tokens.back()));
  for (size_t i = 8; i + 1 < tokens.size(); i += 2) {
    std::string_view key = tokens[i], value = tokens[i + 1];
    if (key == "raddr") {
      c.related_address = std::string(value);
    } else if (key == "rport") {
      if (!parse_number(value, c.related_port))
        return fail(fmt::format("rport \"{}\" is not a number from 0 to 65535", value));
    } else if (key == "tcptype") {
      c.tcp_type = std::string(value);
    } else {
      // Unknown pairs are kept in order so that to_string() can write them back.
      c.extensions.emplace_back(key, value);
    }
  }
  return c;
}

// Writes no "a=" prefix. The related port appears only together with a related address, and
// extensions come last, so pairs may end up in a different order than in the parsed text.
std::string Candidate::to_string() const {
  std::string out = fmt::format("candidate:{} {} {} {} {} {} typ {}", foundation, component,
                                text::equal_ignoring_case(protocol, "udp") ? "UDP" : "TCP", priority, address, port, type);
  if (!related_address.empty()) out += fmt::format(" raddr {} rport {}", related_address, related_port);
  if (!tcp_type.empty()) out += " tcptype " + tcp_type;
  for (const auto& [key, value] : extensions) out += fmt::format(" {} {}", key, value);
  return out;
}

// Judges the address by its text alone, without resolving names.
bool Candidate::is_loopback() const {
  return address.starts_with("127.") || address == "::1" || text::equal_ignoring_case(address, "localhost");
}

// Only the candidate text can make this fail, and its error is passed on unchanged. The mid and
// index are not checked against any description.
RtcErrorOr<std::unique_ptr<IceCandidate>> IceCandidate::parse(std::string sdp_mid, int sdp_mline_index,
                                                              std::string_view text) {
  auto candidate = Candidate::parse(text);
  if (!candidate) return std::unexpected(candidate.error());
  return std::make_unique<IceCandidate>(text::valid_utf8(sdp_mid), sdp_mline_index, std::move(*candidate));
}

}  // namespace kest::engine
