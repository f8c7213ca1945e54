/*
 * Turns SDP and ICE candidate text into bridge objects by way of the engine's parsers. On success
 * the parsed engine object is moved into a wrapper that owns it; on failure the engine's error is
 * reduced to a line and a reason and returned as the unexpected value, so no half-built object
 * gets out.
 */
#include "rtc/bridge/jsep.hpp"

namespace kest::rtc::bridge {

namespace {

// The engine names the refused line and the reason apart; a refusal without
// them (none is expected) keeps its whole message as the reason.
SdpParseError parse_error(const engine::RtcError& error) {
  // With syntax details the refused line is kept; otherwise the line is left empty.
  if (const auto& syntax = error.sdp_syntax()) return {syntax->line, syntax->reason};
  return {"", error.message()};
}

}  // namespace

std::expected<std::unique_ptr<SessionDescription>, SdpParseError> SessionDescription::create(const std::string& sdp,
                                                                                             std::int32_t sdp_type) {
  auto parsed = engine::SessionDescription::parse(static_cast<engine::SdpType>(sdp_type), sdp);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  return std::make_unique<SessionDescription>(std::move(*parsed));
}

std::unique_ptr<SessionDescription> SessionDescription::clone() const {
  // Clones the engine description as well, so the two wrappers own separate objects.
  return std::make_unique<SessionDescription>(description_->clone());
}

std::expected<std::shared_ptr<IceCandidate>, SdpParseError> IceCandidate::create(const std::string& sdp_mid,
                                                                                 std::int32_t sdp_mline_index,
                                                                                 const std::string& sdp) {
  auto parsed = engine::IceCandidate::parse(sdp_mid, sdp_mline_index, sdp);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  // Shared by its holders, yet the engine candidate inside is uniquely owned, so take() empties it
  // for all of them.
  return std::make_shared<IceCandidate>(std::move(*parsed));
}

}  // namespace kest::rtc::bridge
