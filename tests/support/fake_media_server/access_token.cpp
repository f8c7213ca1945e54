/*
 * Issues and checks the signed tokens that let a participant into a room, as JWTs with an
 * HMAC-SHA256 signature. mint_token() encodes the header and claims, signs that text and appends
 * the signature. verify_token() undoes this in a fixed order: split, decode, check algorithm and
 * signature, and then read the claims, so claims under a wrong signature are not parsed. Failures
 * it detects come back as a short message instead of a grant.
 */
#include "fake_media_server/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

namespace kest::test::media {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    // At most 4 bits are left over between bytes, so 12 are pending at the most; older bits
    // shifted out of the top have already been written.
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  // Fills the last group with zero bits and adds no '=' padding. The single byte 0x4D gives 010011
  // and 01 followed by 0000, so "TQ".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    auto index = kAlphabet.find(c);
    // Refuses '=' as well, since padding is not in the alphabet. Leftover bits at the end of the
    // text are dropped unchecked.
    if (index == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(index);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string hmac_sha256(std::string_view secret, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &size);
  // The array has room for the largest digest; size, set by HMAC, cuts it to the 32 bytes of
  // SHA-256.
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

std::string mint_token(const TokenKey& key, const AccessGrant& grant, std::chrono::seconds lifetime) {
  // Not-before is set 10 seconds back, so a verifier whose clock runs slightly behind still
  // accepts a fresh token. A negative lifetime gives one that has already expired.
  const auto now = std::chrono::system_clock::now();
  nlohmann::json claims = {{"iss", key.api_key},
                           {"sub", grant.identity},
                           {"nbf", seconds_since_epoch(now) - 10},
                           {"exp", seconds_since_epoch(now + lifetime)},
                           {"name", grant.name},
                           {"metadata", grant.metadata},
                           {"video",
                            {{"room", grant.room},
                             {"roomJoin", grant.room_join},
                             {"canPublish", grant.can_publish},
                             {"canSubscribe", grant.can_subscribe},
                             {"canPublishData", grant.can_publish_data}}}};
  const std::string signed_part = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());
  return signed_part + "." + base64url(hmac_sha256(key.api_secret, signed_part));
}

std::expected<AccessGrant, std::string> verify_token(const TokenKey& key, std::string_view token,
                                                     std::chrono::system_clock::time_point now) {
  const auto first = token.find('.');
  // Passes npos on when there is no first dot, so one check covers both. A third dot ends up in
  // the signature part, where decoding refuses it.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("not a JWT");
  const auto header = from_base64url(token.substr(0, first));
  const auto payload = from_base64url(token.substr(first + 1, second - first - 1));
  const auto signature = from_base64url(token.substr(second + 1));
  if (!header || !payload || !signature) return std::unexpected("not base64url");

  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and
  // fails the next check.
  const auto header_json = nlohmann::json::parse(*header, nullptr, false);
  if (!header_json.is_object() || header_json.value("alg", "") != "HS256") return std::unexpected("not HS256");
  // Signs the text exactly as received, because encoding the parsed claims again could change
  // their order or spacing.
  const std::string expected = hmac_sha256(key.api_secret, token.substr(0, second));
  // The sizes must match first, since the comparison reads that many bytes from both.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (expected.size() != signature->size() || CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0)
    return std::unexpected("signature does not match");

  const auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::unexpected("claims are not an object");
  // Reading a claim of an unexpected JSON type throws; the handler turns that into an ordinary
  // error.
  try {
    if (claims.value("iss", "") != key.api_key) return std::unexpected("unknown API key");
    const auto at = seconds_since_epoch(now);
    // Expiry is required and not-before is optional. Both limits are inclusive: a token whose exp
    // equals the current second still passes.
    if (!claims.contains("exp") || claims["exp"].get<std::int64_t>() < at) return std::unexpected("token expired");
    if (claims.contains("nbf") && claims["nbf"].get<std::int64_t>() > at) return std::unexpected("token not yet valid");
    const auto video = claims.value("video", nlohmann::json::object());
    AccessGrant grant;
    grant.identity = claims.value("sub", "");
    grant.name = claims.value("name", "");
    grant.metadata = claims.value("metadata", "");
    grant.room = video.value("room", "");
    // Joining must be granted explicitly, whereas the three permissions below count as given when
    // their claims are absent.
    grant.room_join = video.value("roomJoin", false);
    grant.can_publish = video.value("canPublish", true);
    grant.can_subscribe = video.value("canSubscribe", true);
    grant.can_publish_data = video.value("canPublishData", true);
    if (grant.identity.empty()) return std::unexpected("no identity");
    if (!grant.room_join || grant.room.empty()) return std::unexpected("no permission to join a room");
    return grant;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("claims of the wrong type");
  }
}

}  // namespace kest::test::media
