#pragma once
// LiveKit access tokens: HS256 JSON Web Tokens signed with the server's API
// secret, issued by the API key.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kest::test::media {

struct AccessGrant {
  std::string identity;  // "sub"
  std::string name;
  std::string metadata;
  std::string room;
  bool room_join = true;
  bool can_publish = true;
  bool can_subscribe = true;
  bool can_publish_data = true;
};

struct TokenKey {
  std::string api_key;     // "iss"
  std::string api_secret;  // the HMAC key
};

// A signed token valid from now for `lifetime`; a negative lifetime makes an
// expired one.
std::string mint_token(const TokenKey& key, const AccessGrant& grant,
                       std::chrono::seconds lifetime = std::chrono::hours(6));

// The grant of a token that is well formed, signed with the key's secret,
// issued by its key, within its validity, and allowed to join a room; else
// the reason it is refused.
std::expected<AccessGrant, std::string> verify_token(
    const TokenKey& key, std::string_view token,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kest::test::media
