/*
 * Converts session descriptions and ICE candidates between text and bridge objects. The parse
 * functions either wrap a new bridge object or pass on the bridge's parse error, so a successful
 * parse is what yields an object to query. Accessors read through the handle and stop the process
 * if it is null.
 */
#include "rtc/jsep.hpp"

#include <array>

#include "core/fatal.hpp"
#include "rtc/handle.hpp"
#include "core/text/utf8.hpp"

namespace kest::rtc {

namespace {

// Position is the SdpType number, used in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 4> kSdpTypeTexts = {"offer", "pranswer", "answer", "rollback"};

}  // namespace

std::expected<SdpType, std::string> sdp_type_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kSdpTypeTexts.size(); ++i) {
    // The match is exact and case-sensitive: "answer" gives 2, while "Answer" or an empty text
    // ends in the error.
    if (text == kSdpTypeTexts[i]) return static_cast<SdpType>(i);
  }
  return std::unexpected("invalid SdpType");
}

std::string_view to_string(SdpType type) { return kSdpTypeTexts[static_cast<std::size_t>(type)]; }

std::expected<SessionDescription, SdpParseError> SessionDescription::parse(std::string_view sdp, SdpType type) {
  auto created = bridge::SessionDescription::create(std::string(sdp), static_cast<std::int32_t>(type));
  // The bridge's error is moved out unchanged, so callers see its own details.
  if (!created) return std::unexpected(std::move(created.error()));
  return SessionDescription(std::move(*created));
}

SdpType SessionDescription::sdp_type() const {
  const std::int32_t number = take(handle_).sdp_type();
  // The range check comes before the cast because to_string indexes the table without one.
  if (number < 0 || number > 3) kest::fatal("unknown SdpType");
  return static_cast<SdpType>(number);
}

// Invalid UTF-8 from the engine is repaired, so the result can differ from the engine's bytes.
std::string SessionDescription::to_string() const { return text::valid_utf8(take(handle_).to_string()); }

// Wraps a separate bridge object made by the bridge's own clone.
SessionDescription SessionDescription::clone() const { return SessionDescription(take(handle_).clone()); }

std::expected<IceCandidate, SdpParseError> IceCandidate::parse(std::string_view sdp_mid, std::int32_t sdp_mline_index,
                                                               std::string_view candidate) {
  auto created = bridge::IceCandidate::create(std::string(sdp_mid), sdp_mline_index, std::string(candidate));
  if (!created) return std::unexpected(std::move(created.error()));
  return IceCandidate(std::move(*created));
}

std::string IceCandidate::sdp_mid() const { return take(handle_).sdp_mid(); }

std::int32_t IceCandidate::sdp_mline_index() const { return take(handle_).sdp_mline_index(); }

std::string IceCandidate::candidate() const { return text::valid_utf8(take(handle_).candidate()); }

}  // namespace kest::rtc
