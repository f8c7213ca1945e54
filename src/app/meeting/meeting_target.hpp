#pragma once
// What a meeting window is opened for.

#include <string>

#include "core/api/api_client.hpp"

namespace kest::meeting {

struct MeetingTarget {
  std::string code;
  std::string passcode;  // empty when the user brought none
  std::string name;      // the display name to join under
  api::ApiClient client;
};

}  // namespace kest::meeting
