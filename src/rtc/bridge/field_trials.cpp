/*
 * Combines several field-trial views into one by asking them in order, so an earlier member wins
 * over a later one for the same key.
 */
#include "rtc/bridge/field_trials.hpp"

namespace kest::rtc::bridge {

std::string CompositeFieldTrials::lookup(std::string_view key) const {
  for (const auto& member : members_) {
    if (auto value = member->lookup(key); !value.empty()) return value;
  }
  return {};
}

std::unique_ptr<engine::FieldTrialsView> CompositeFieldTrials::copy() const {
  std::vector<std::unique_ptr<engine::FieldTrialsView>> members;
  // The members are uniquely owned, so each is copied in turn, keeping the order.
  for (const auto& member : members_) members.push_back(member->copy());
  return std::make_unique<CompositeFieldTrials>(std::move(members));
}

}  // namespace kest::rtc::bridge
