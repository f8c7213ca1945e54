#pragma once
// What the shell hands to the views of a signed-in server: the server's
// shared client and the signed-in user. Copies share the client, so cookies
// and the CSRF token that one request receives serve every other.

#include <string>

#include "core/api/api_client.hpp"
#include "core/api/records.hpp"

namespace kest::portal {

struct Login {
  std::string server_name;
  api::Me user;
  api::ApiClient client;
};

}  // namespace kest::portal
