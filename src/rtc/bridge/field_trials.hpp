#pragma once
// The engine switches a factory sets: zero playout delay and WARP (the DTLS
// handshake inside ICE), each a view that answers one key, and a composite
// that asks its members in order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field_trials.hpp"

namespace kest::rtc::bridge {

inline constexpr std::string_view kForcePlayoutDelayKey = "WebRTC-ForcePlayoutDelay";
inline constexpr std::string_view kIceHandshakeDtlsKey = "WebRTC-IceHandshakeDtls";

// Answers `value` for exactly `key` (byte for byte) and nothing else.
class SingleFieldTrial final : public engine::FieldTrialsView {
 public:
  SingleFieldTrial(std::string_view key, std::string_view value) : key_(key), value_(value) {}
  std::string lookup(std::string_view key) const override { return key == key_ ? value_ : std::string(); }
  std::unique_ptr<engine::FieldTrialsView> copy() const override {
    return std::make_unique<SingleFieldTrial>(key_, value_);
  }

 private:
  std::string key_;
  std::string value_;
};

inline std::unique_ptr<engine::FieldTrialsView> zero_playout_delay_field_trials() {
  return std::make_unique<SingleFieldTrial>(kForcePlayoutDelayKey, "min_ms:0,max_ms:0");
}
inline std::unique_ptr<engine::FieldTrialsView> enable_warp_field_trials() {
  return std::make_unique<SingleFieldTrial>(kIceHandshakeDtlsKey, "Enabled");
}

// The first non-empty answer of its members, asked in order.
class CompositeFieldTrials final : public engine::FieldTrialsView {
 public:
  explicit CompositeFieldTrials(std::vector<std::unique_ptr<engine::FieldTrialsView>> members)
      : members_(std::move(members)) {}
  std::string lookup(std::string_view key) const override;
  std::unique_ptr<engine::FieldTrialsView> copy() const override;

 private:
  std::vector<std::unique_ptr<engine::FieldTrialsView>> members_;
};

}  // namespace kest::rtc::bridge
