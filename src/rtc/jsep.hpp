#pragma once
// Session descriptions and ICE candidates as the LiveKit client exchanges
// them: parsed from text, written back, copied.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "rtc/bridge/jsep.hpp"
#include "rtc/rtc_error.hpp"

namespace kest::rtc {

enum class SdpType : std::int32_t { Offer = 0, PrAnswer = 1, Answer = 2, Rollback = 3 };

// Exactly "offer", "pranswer", "answer" or "rollback"; else "invalid SdpType".
std::expected<SdpType, std::string> sdp_type_from_string(std::string_view text);
std::string_view to_string(SdpType type);

class SessionDescription {
 public:
  static std::expected<SessionDescription, SdpParseError> parse(std::string_view sdp, SdpType type);
  explicit SessionDescription(std::unique_ptr<bridge::SessionDescription> handle) : handle_(std::move(handle)) {}
  // Empty, as a completion handler's placeholder result needs one; using it
  // is the null-handle stop.
  SessionDescription() = default;

  SdpType sdp_type() const;
  std::string to_string() const;
  SessionDescription clone() const;
  // Hands the engine-side description over; this one is left empty.
  std::unique_ptr<bridge::SessionDescription> release() { return std::move(handle_); }

 private:
  std::unique_ptr<bridge::SessionDescription> handle_;
};

class IceCandidate {
 public:
  static std::expected<IceCandidate, SdpParseError> parse(std::string_view sdp_mid, std::int32_t sdp_mline_index,
                                                          std::string_view candidate);
  explicit IceCandidate(std::shared_ptr<bridge::IceCandidate> handle) : handle_(std::move(handle)) {}

  std::string sdp_mid() const;
  std::int32_t sdp_mline_index() const;
  std::string candidate() const;
  const std::shared_ptr<bridge::IceCandidate>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::IceCandidate> handle_;
};

}  // namespace kest::rtc
