#include "rtc/bridge/jsep.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc::bridge {

namespace {

// The line of a text by number from 1, as the engine splits lines.
std::string line_of(std::string_view text, std::size_t number) {
  std::string_view line;
  for (std::size_t i = 0; i < number; ++i) {
    const std::size_t newline = text.find('\n');
    line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return std::string(line);
}

// The engine names a refused description's line by number and shows it cut
// to 120 bytes ("Invalid SDP line <n> \"<line>\": <reason>"): the line is taken
// whole from the text and the reason becomes the description. A message of
// another shape is kept whole as the description.
SdpParseError description_error(std::string_view sdp, const std::string& message) {
  constexpr std::string_view prefix = "Invalid SDP line ";
  if (!message.starts_with(prefix)) return {"", message};
  std::size_t number = 0;
  const char* digits = message.data() + prefix.size();
  if (std::from_chars(digits, message.data() + message.size(), number).ec != std::errc()) return {"", message};
  std::string line = line_of(text::valid_utf8(sdp), number);
  const std::string shown =
      fmt::format("Invalid SDP line {} \"{}{}\": ", number, line.substr(0, 120), line.size() > 120 ? "..." : "");
  if (!message.starts_with(shown)) return {std::move(line), message};
  return {std::move(line), message.substr(shown.size())};
}

// "Invalid candidate "<text>": <reason>": the candidate text is the line.
SdpParseError candidate_error(std::string_view sdp, const std::string& message) {
  const std::string text = kest::text::valid_utf8(sdp);
  const std::string prefix = fmt::format("Invalid candidate \"{}\": ", text);
  if (message.starts_with(prefix)) return {text, message.substr(prefix.size())};
  return {text, message};
}

}  // namespace

std::unique_ptr<SessionDescription> SessionDescription::create(const std::string& sdp, std::int32_t sdp_type) {
  auto parsed = engine::SessionDescription::parse(static_cast<engine::SdpType>(sdp_type), sdp);
  if (!parsed) throw BridgeException(encode_sdp_parse_error(description_error(sdp, parsed.error().message())));
  return std::make_unique<SessionDescription>(std::move(*parsed));
}

std::unique_ptr<SessionDescription> SessionDescription::clone() const {
  return std::make_unique<SessionDescription>(description_->clone());
}

std::shared_ptr<IceCandidate> IceCandidate::create(const std::string& sdp_mid, std::int32_t sdp_mline_index,
                                                   const std::string& sdp) {
  auto parsed = engine::IceCandidate::parse(sdp_mid, sdp_mline_index, sdp);
  if (!parsed) throw BridgeException(encode_sdp_parse_error(candidate_error(sdp, parsed.error().message())));
  return std::make_shared<IceCandidate>(std::move(*parsed));
}

}  // namespace kest::rtc::bridge
