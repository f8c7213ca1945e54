#pragma once
// Engine-side session descriptions and ICE candidates. A text that does not
// parse is refused with the offending line and the reason.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "engine/session_description.hpp"
#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc::bridge {

class SessionDescription {
 public:
  static constexpr const char* type_name = "SessionDescription";

  explicit SessionDescription(std::unique_ptr<engine::SessionDescription> description)
      : description_(std::move(description)) {}

  // `sdp_type` is the engine's number (0 offer .. 3 rollback).
  static std::expected<std::unique_ptr<SessionDescription>, SdpParseError> create(const std::string& sdp,
                                                                                  std::int32_t sdp_type);

  std::int32_t sdp_type() const { return static_cast<std::int32_t>(description_->type()); }
  std::string to_string() const { return description_->to_string(); }
  std::unique_ptr<SessionDescription> clone() const;
  const engine::SessionDescription& engine_description() const { return *description_; }

 private:
  std::unique_ptr<engine::SessionDescription> description_;
};

class IceCandidate {
 public:
  static constexpr const char* type_name = "IceCandidate";

  explicit IceCandidate(std::unique_ptr<engine::IceCandidate> candidate) : candidate_(std::move(candidate)) {}

  static std::expected<std::shared_ptr<IceCandidate>, SdpParseError> create(const std::string& sdp_mid,
                                                                            std::int32_t sdp_mline_index,
                                                                            const std::string& sdp);

  // Empty texts and -1 once the engine candidate has been taken out.
  std::string sdp_mid() const { return candidate_ ? candidate_->sdp_mid() : std::string(); }
  std::int32_t sdp_mline_index() const { return candidate_ ? candidate_->sdp_mline_index() : -1; }
  std::string candidate() const { return candidate_ ? candidate_->to_string() : std::string(); }
  // Hands the engine candidate over (adding it to a connection); the second
  // call gives null.
  std::unique_ptr<engine::IceCandidate> take() { return std::move(candidate_); }

 private:
  std::unique_ptr<engine::IceCandidate> candidate_;
};

// A copy of one engine candidate (a removed one, or one of a selected pair).
class Candidate {
 public:
  static constexpr const char* type_name = "Candidate";

  explicit Candidate(engine::Candidate candidate) : candidate_(std::move(candidate)) {}
  std::string to_string() const { return candidate_.to_string(); }
  const engine::Candidate& engine_candidate() const { return candidate_; }

 private:
  engine::Candidate candidate_;
};

}  // namespace kest::rtc::bridge
