#pragma once
// Field trials: switches looked up by key. The text form is
// "Key1/Value1/Key2/Value2/".

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace kest::engine {

class FieldTrialsView {
 public:
  virtual ~FieldTrialsView() = default;
  // The value for the key, empty when there is none.
  virtual std::string lookup(std::string_view key) const = 0;
  virtual std::unique_ptr<FieldTrialsView> copy() const = 0;

  bool is_enabled(std::string_view key) const { return lookup(key).starts_with("Enabled"); }
  bool is_disabled(std::string_view key) const { return lookup(key).starts_with("Disabled"); }
};

class FieldTrials final : public FieldTrialsView {
 public:
  FieldTrials() = default;
  // A text that does not split into key/value pairs each ended by "/" is a
  // syntax error naming the offending part.
  static RtcErrorOr<FieldTrials> parse(std::string_view text);

  std::string lookup(std::string_view key) const override;
  std::unique_ptr<FieldTrialsView> copy() const override;
  std::string to_string() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The environment handed to codec factories.
struct Environment {
  std::shared_ptr<const FieldTrialsView> field_trials;
};

}  // namespace kest::engine
