#pragma once
// The live meeting state the Kest server keeps in the media session's
// metadata: code, topic, host, passcode, the meeting switches, the roles and
// the start of the running session.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest::call {

using Json = nlohmann::ordered_json;

struct Meta {
  std::string code;
  std::string topic;
  std::string host;
  std::string passcode;
  Json state;                                // the meeting switches; null when absent
  std::map<std::string, std::string> roles;  // identity to role word
  std::string started;

  // Never fails: a text that does not read (the empty text included) gives
  // the default Meta as a whole.
  static Meta parse(std::string_view text);

  bool operator==(const Meta&) const = default;
};

}  // namespace kest::call
