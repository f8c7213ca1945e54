#pragma once
// The bridge handle of the engine's key provider: the key store the frame and
// data-packet cryptors encrypt with. Key material crosses as bytes and is
// never logged. Any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/key_provider.hpp"

namespace kest::rtc::bridge {

struct KeyProviderOptions {
  bool shared_key = false;
  std::vector<std::uint8_t> ratchet_salt = engine::crypto::default_ratchet_salt();
  std::int32_t ratchet_window_size = 8;
  std::int32_t failure_tolerance = 10;
  std::int32_t key_ring_size = 16;
  // 0 PBKDF2 (keys set as passphrases), 1 HKDF (keys set as raw bytes).
  std::int32_t key_derivation = 0;
};

class KeyProvider {
 public:
  static constexpr const char* type_name = "KeyProvider";

  explicit KeyProvider(const KeyProviderOptions& options);

  bool set_shared_key(std::int32_t index, const std::vector<std::uint8_t>& key);
  // The new material, empty without a key at the index.
  std::vector<std::uint8_t> ratchet_shared_key(std::int32_t index);
  std::vector<std::uint8_t> export_shared_key(std::int32_t index) const;
  bool set_key(const std::string& participant_id, std::int32_t index, const std::vector<std::uint8_t>& key);
  std::vector<std::uint8_t> ratchet_key(const std::string& participant_id, std::int32_t index);
  std::vector<std::uint8_t> export_key(const std::string& participant_id, std::int32_t index) const;
  // The trailer that marks frames the media server injected unencrypted;
  // decryption passes such frames on without decrypting them.
  void set_sif_trailer(std::vector<std::uint8_t> trailer) { engine_->set_sif_trailer(std::move(trailer)); }

  const std::shared_ptr<engine::crypto::KeyProvider>& engine_object() const { return engine_; }

 private:
  std::shared_ptr<engine::crypto::KeyProvider> engine_;
};

}  // namespace kest::rtc::bridge
