/*
 * Adapts the engine's key provider to plain numbers and byte vectors. Options are translated once
 * at construction, and every later call goes straight to the one engine object. Shared keys are
 * addressed by index, other keys by participant and index. Ratcheted and exported material comes
 * back as an ordinary byte copy.
 */
#include "rtc/bridge/key_provider.hpp"

namespace kest::rtc::bridge {

namespace {

std::vector<std::uint8_t> plain_copy(const std::optional<engine::crypto::SecretBytes>& material) {
  // No material becomes an empty vector, so callers of the ratchet and export methods see an empty
  // result where the engine gave none.
  if (!material) return {};
  return {material->begin(), material->end()};
}

engine::crypto::KeyProviderOptions engine_options(const KeyProviderOptions& options) {
  engine::crypto::KeyProviderOptions out;
  out.shared_key = options.shared_key;
  out.ratchet_salt = options.ratchet_salt;
  out.ratchet_window_size = options.ratchet_window_size;
  out.failure_tolerance = options.failure_tolerance;
  out.key_ring_size = options.key_ring_size;
  // Only 1 selects HKDF; any other number, such as 0 or 2, falls back to PBKDF2.
  out.key_derivation =
      options.key_derivation == 1 ? engine::crypto::KeyDerivation::Hkdf : engine::crypto::KeyDerivation::Pbkdf2;
  return out;
}

}  // namespace

KeyProvider::KeyProvider(const KeyProviderOptions& options)
    : engine_(std::make_shared<engine::crypto::KeyProvider>(engine_options(options))) {}

bool KeyProvider::set_shared_key(std::int32_t index, const std::vector<std::uint8_t>& key) {
  // The engine's own verdict is returned, so a false result has to be checked by the caller.
  return engine_->set_shared_key(index, key);
}

std::vector<std::uint8_t> KeyProvider::ratchet_shared_key(std::int32_t index) {
  // Returns the material the engine's ratchet step answers with, whereas export_shared_key asks
  // for it without that step.
  return plain_copy(engine_->ratchet_shared_key(index));
}

std::vector<std::uint8_t> KeyProvider::export_shared_key(std::int32_t index) const {
  return plain_copy(engine_->export_shared_key(index));
}

bool KeyProvider::set_key(const std::string& participant_id, std::int32_t index, const std::vector<std::uint8_t>& key) {
  return engine_->set_key(participant_id, index, key);
}

std::vector<std::uint8_t> KeyProvider::ratchet_key(const std::string& participant_id, std::int32_t index) {
  // The ratchet step is asked for this participant's key at this index only.
  return plain_copy(engine_->ratchet_key(participant_id, index));
}

std::vector<std::uint8_t> KeyProvider::export_key(const std::string& participant_id, std::int32_t index) const {
  return plain_copy(engine_->export_key(participant_id, index));
}

}  // namespace kest::rtc::bridge
