/*
 * Forwards every key operation to one shared bridge key provider, which holds the keys; nothing is
 * cached on this side. The options are converted once, in the constructor, and calls that return
 * key material pass through one helper that turns empty bytes into an absent value. The methods
 * can be const because they change the bridge object behind the handle and not the handle itself,
 * so copies of a provider act on the same keys.
 */
#include "rtc/key_provider.hpp"

#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

// The bridge answers no key with empty bytes; a key is never empty.
std::optional<std::vector<std::uint8_t>> material(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

bridge::KeyProviderOptions bridge_options(const KeyProviderOptions& options) {
  // The values are positional and must follow the field order of the bridge struct. The derivation
  // crosses as its number, 0 for Pbkdf2 and 1 for Hkdf.
  return {options.shared_key,        options.ratchet_salt,  options.ratchet_window_size,
          options.failure_tolerance, options.key_ring_size, static_cast<std::int32_t>(options.key_derivation)};
}

}  // namespace

KeyProvider::KeyProvider(const KeyProviderOptions& options)
    : handle_(std::make_shared<bridge::KeyProvider>(bridge_options(options))) {}

bool KeyProvider::set_shared_key(std::int32_t index, const std::vector<std::uint8_t>& key) const {
  return take(handle_).set_shared_key(index, key);
}

std::optional<std::vector<std::uint8_t>> KeyProvider::ratchet_shared_key(std::int32_t index) const {
  return material(take(handle_).ratchet_shared_key(index));
}

std::optional<std::vector<std::uint8_t>> KeyProvider::export_shared_key(std::int32_t index) const {
  return material(take(handle_).export_shared_key(index));
}

bool KeyProvider::set_key(const std::string& participant_id, std::int32_t index,
                          const std::vector<std::uint8_t>& key) const {
  return take(handle_).set_key(participant_id, index, key);
}

std::optional<std::vector<std::uint8_t>> KeyProvider::ratchet_key(const std::string& participant_id,
                                                                  std::int32_t index) const {
  return material(take(handle_).ratchet_key(participant_id, index));
}

std::optional<std::vector<std::uint8_t>> KeyProvider::export_key(const std::string& participant_id,
                                                                 std::int32_t index) const {
  return material(take(handle_).export_key(participant_id, index));
}

void KeyProvider::set_sif_trailer(std::vector<std::uint8_t> trailer) const {
  take(handle_).set_sif_trailer(std::move(trailer));
}

}  // namespace kest::rtc
