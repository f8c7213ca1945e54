#pragma once
// The typed key provider: the key store that frame and data-packet cryptors
// encrypt with, and the options of its key ring, derivation and ratchet.
// Material comes back as bytes (none when no key is at the index) and is
// never logged. Any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/bridge/key_provider.hpp"

namespace kest::rtc {

// How key material becomes a frame key: PBKDF2 for passphrases, HKDF for raw
// bytes, as the other LiveKit clients choose by the kind of key they are given.
enum class KeyDerivation : std::int32_t { Pbkdf2 = 0, Hkdf = 1 };

struct KeyProviderOptions {
  bool shared_key = false;
  std::vector<std::uint8_t> ratchet_salt = bridge::KeyProviderOptions{}.ratchet_salt;
  std::int32_t ratchet_window_size = 8;
  std::int32_t failure_tolerance = 10;
  std::int32_t key_ring_size = 16;
  KeyDerivation key_derivation = KeyDerivation::Pbkdf2;
};

class KeyProvider {
 public:
  explicit KeyProvider(const KeyProviderOptions& options);

  bool set_shared_key(std::int32_t index, const std::vector<std::uint8_t>& key) const;
  std::optional<std::vector<std::uint8_t>> ratchet_shared_key(std::int32_t index) const;
  std::optional<std::vector<std::uint8_t>> export_shared_key(std::int32_t index) const;
  bool set_key(const std::string& participant_id, std::int32_t index, const std::vector<std::uint8_t>& key) const;
  std::optional<std::vector<std::uint8_t>> ratchet_key(const std::string& participant_id, std::int32_t index) const;
  std::optional<std::vector<std::uint8_t>> export_key(const std::string& participant_id, std::int32_t index) const;
  // The trailer that marks frames the media server injected unencrypted.
  void set_sif_trailer(std::vector<std::uint8_t> trailer) const;

  const std::shared_ptr<bridge::KeyProvider>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::KeyProvider> handle_;
};

}  // namespace kest::rtc
