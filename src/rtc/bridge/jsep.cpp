#include "rtc/bridge/jsep.hpp"

#include <string_view>

#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc::bridge {

namespace {

// A refused text as the typed side reads it: the offending line and the reason.
SdpParseError sdp_parse_error(const engine::RtcError& error) {
  if (const auto& syntax = error.sdp_syntax()) return {syntax->line, syntax->reason};
  return {"", error.message()};
}

}  // namespace

std::unique_ptr<SessionDescription> SessionDescription::create(const std::string& sdp, std::int32_t sdp_type) {
  auto parsed = engine::SessionDescription::parse(static_cast<engine::SdpType>(sdp_type), sdp);
  if (!parsed) throw BridgeException(encode_sdp_parse_error(sdp_parse_error(parsed.error())));
  return std::make_unique<SessionDescription>(std::move(*parsed));
}

std::unique_ptr<SessionDescription> SessionDescription::clone() const {
  return std::make_unique<SessionDescription>(description_->clone());
}

std::shared_ptr<IceCandidate> IceCandidate::create(const std::string& sdp_mid, std::int32_t sdp_mline_index,
                                                   const std::string& sdp) {
  auto parsed = engine::IceCandidate::parse(sdp_mid, sdp_mline_index, sdp);
  if (!parsed) throw BridgeException(encode_sdp_parse_error(sdp_parse_error(parsed.error())));
  return std::make_shared<IceCandidate>(std::move(*parsed));
}

}  // namespace kest::rtc::bridge
