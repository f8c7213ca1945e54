/*
 * Cuts a session description into lines, edits them in place and joins them again. parse() puts
 * lines in the session part until the first m= line, then in the section opened by the latest one.
 * The section methods work on the raw lines and cache nothing, so str() shows each edit at once.
 * Several of them read lines.front() as the m= line, so a section must never be empty or
 * reordered.
 */
#include "fake_media_server/sdp_text.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace kest::test::media {

namespace {

constexpr std::string_view kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

bool is_direction(std::string_view name) { return std::ranges::find(kDirections, name) != std::end(kDirections); }

// "a=name:value" → {name, value}; "a=flag" → {flag, ""}.
std::pair<std::string_view, std::string_view> split_attribute(std::string_view line) {
  // The line must start with "a=", which callers check first. Both results are views into it.
  line.remove_prefix(2);
  const auto colon = line.find(':');
  // Only the first colon separates; later ones, as in a fingerprint, stay in the value.
  if (colon == std::string_view::npos) return {line, {}};
  return {line.substr(0, colon), line.substr(colon + 1)};
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) out.push_back(word);
  return out;
}

// Gives -1 when no number leads the text, since a failed from_chars leaves the value alone; text
// after the digits is ignored.
int to_int(std::string_view text) {
  int value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

SdpText SdpText::parse(std::string_view text) {
  SdpText sdp;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final line end the rest of the text is the last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The section is opened before the line is stored, so the m= line becomes its first.
    if (line.starts_with("m=")) sdp.media.push_back({});
    if (sdp.media.empty())
      sdp.session.emplace_back(line);
    else
      sdp.media.back().lines.emplace_back(line);
  }
  return sdp;
}

// Each line ends in CRLF, whatever the parsed text used.
std::string SdpText::str() const {
  std::string out;
  for (const auto& line : session) out += line + "\r\n";
  for (const auto& m : media)
    for (const auto& line : m.lines) out += line + "\r\n";
  return out;
}

std::string SdpText::Media::kind() const {
  auto fields = words(std::string_view(lines.front()).substr(2));
  return fields.empty() ? std::string() : fields[0];
}

std::string SdpText::Media::mid() const { return attribute("mid").value_or(""); }

// The first direction in the section wins; the session's lines are not consulted.
std::string SdpText::Media::direction() const {
  for (const auto& line : lines) {
    if (!line.starts_with("a=")) continue;
    auto [name, value] = split_attribute(line);
    if (is_direction(name)) return std::string(name);
  }
  return "sendrecv";
}

void SdpText::Media::set_direction(std::string_view direction) {
  // Old directions go first, so that exactly one remains, at the end of the section.
  remove_attributes([](std::string_view name, std::string_view) { return is_direction(name); });
  add_attribute(direction);
}

std::optional<std::string> SdpText::Media::attribute(std::string_view wanted) const {
  for (const auto& line : lines) {
    if (!line.starts_with("a=")) continue;
    auto [name, value] = split_attribute(line);
    if (name == wanted) return std::string(value);
  }
  return std::nullopt;
}

void SdpText::Media::remove_attributes(const std::function<bool(std::string_view, std::string_view)>& drop) {
  // Lines other than attributes, the m= line among them, always stay.
  std::erase_if(lines, [&](const std::string& line) {
    if (!line.starts_with("a=")) return false;
    auto [name, value] = split_attribute(line);
    return drop(name, value);
  });
}

void SdpText::Media::add_attribute(std::string_view name, std::string_view value) {
  lines.push_back("a=" + std::string(name) + (value.empty() ? "" : ":" + std::string(value)));
}

int SdpText::Media::first_payload_type() const {
  auto fields = words(std::string_view(lines.front()).substr(2));
  // Fields 0 to 2 are kind, port and protocol. A data channel section has a word in field 3, which
  // gives -1.
  return fields.size() > 3 ? to_int(fields[3]) : -1;
}

bool SdpText::Media::keep_codec(std::string_view encoding) {
  // With 96 as VP8 and 97 as rtx, keeping "vp8" collects 96 alone; 97 then leaves the m= line and
  // loses its attributes.
  std::set<int> kept;
  for (const auto& line : lines) {
    if (!line.starts_with("a=rtpmap:")) continue;
    auto [name, value] = split_attribute(line);
    auto fields = words(value);
    if (fields.size() < 2) continue;
    auto codec = std::string_view(fields[1]).substr(0, fields[1].find('/'));
    if (iequals(codec, encoding)) kept.insert(to_int(fields[0]));
  }
  // Returns before any edit, so a section without the codec is left unchanged.
  if (kept.empty()) return false;
  auto fields = words(std::string_view(lines.front()).substr(2));
  std::string m_line = "m=" + fields[0] + " " + fields[1] + " " + fields[2];
  for (std::size_t i = 3; i < fields.size(); ++i)
    if (kept.contains(to_int(fields[i]))) m_line += " " + fields[i];
  lines.front() = m_line;
  remove_attributes([&](std::string_view name, std::string_view value) {
    if (name != "rtpmap" && name != "fmtp" && name != "rtcp-fb") return false;
    auto fields = words(value);
    // Feedback lines for "*" apply to all payload types and stay.
    return fields.empty() || (fields[0] != "*" && !kept.contains(to_int(fields[0])));
  });
  return true;
}

}  // namespace kest::test::media
