#pragma once
// The key store of end-to-end encryption: a ring of keys per participant (or
// one ring shared by all), each key held as its material and the AES-GCM key
// derived from it, with the ratchet that moves a key on and the count of
// failed decryptions after which a key is given up. Keys and derived
// material are never logged. Any thread; each ring has its own lock, and the
// slow derivations run outside it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/aes_gcm.hpp"
#include "engine/crypto/key_derivation.hpp"
#include "engine/crypto/secret_bytes.hpp"

namespace kest::engine::crypto {

// The salt every LiveKit client derives and ratchets with unless told otherwise.
inline std::vector<std::uint8_t> default_ratchet_salt() {
  constexpr std::string_view salt = "LKFrameEncryptionKey";
  return {salt.begin(), salt.end()};
}

struct KeyProviderOptions {
  bool shared_key = false;
  std::vector<std::uint8_t> ratchet_salt = default_ratchet_salt();
  // How many ratchet steps a receiver tries past its key before giving up on a frame.
  int ratchet_window_size = 8;
  // Failed decryptions at one index after which its key is given up until it
  // is set again; below 0, never.
  int failure_tolerance = 10;
  // Key indexes are 0 to key_ring_size - 1; 1 to 256.
  int key_ring_size = 16;
  KeyDerivation key_derivation = KeyDerivation::Pbkdf2;
};

// One key: its material and the cipher derived from it. The keys that
// follow it by ratcheting are derived once, when a receiver first needs them.
class KeySet {
 public:
  static std::shared_ptr<const KeySet> derive(SecretBytes material, const KeyProviderOptions& options);

  const SecretBytes& material() const { return material_; }
  AesGcm& cipher() const { return *cipher_; }
  // The key `steps` (1 or more) ratchet steps on; none when derivation fails.
  std::shared_ptr<const KeySet> ratcheted(int steps, const KeyProviderOptions& options) const;

 private:
  KeySet(SecretBytes material, std::unique_ptr<AesGcm> cipher)
      : material_(std::move(material)), cipher_(std::move(cipher)) {}

  SecretBytes material_;
  std::unique_ptr<AesGcm> cipher_;
  mutable std::mutex successors_mutex_;
  mutable std::vector<std::shared_ptr<const KeySet>> successors_;  // guarded by successors_mutex_
};

class ParticipantKeyHandler {
 public:
  explicit ParticipantKeyHandler(KeyProviderOptions options);

  const KeyProviderOptions& options() const { return options_; }
  bool valid_index(int index) const { return index >= 0 && index < options_.key_ring_size; }

  // Derives the key of `material` into the ring at `index`, which becomes
  // the current index, and clears its failure count. False when the index is
  // outside the ring, the material is empty or derivation fails.
  bool set_key(int index, std::span<const std::uint8_t> material);
  // Moves the key at `index` one ratchet step on and answers its new
  // material; none without a key there.
  std::optional<SecretBytes> ratchet_key(int index);
  std::optional<SecretBytes> export_key(int index) const;

  std::shared_ptr<const KeySet> key_set(int index) const;
  int current_key_index() const;

  struct Opened {
    std::vector<std::uint8_t> plain;
    bool ratcheted = false;
  };
  using Opener = std::function<std::optional<std::vector<std::uint8_t>>(AesGcm&)>;
  // Opens with `key` (the one at `index`), else with the keys that follow it
  // by up to ratchet_window_size steps, since the sender may have ratcheted;
  // a following key that opens takes the place of `key` unless another key
  // was set there meanwhile. None when no key opens.
  std::optional<Opened> open(int index, const std::shared_ptr<const KeySet>& key, const Opener& open_with);

  // The failure count of each index, and whether it passed the tolerance.
  void decryption_failure(int index);
  void decryption_success(int index);
  bool has_invalid_key(int index) const;
  int failure_count(int index) const;

 private:
  const KeyProviderOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const KeySet>> ring_;  // guarded by mutex_
  std::vector<int> failures_;                        // guarded by mutex_
  int current_index_ = 0;                            // guarded by mutex_
};

class KeyProvider {
 public:
  explicit KeyProvider(KeyProviderOptions options);

  const KeyProviderOptions& options() const { return options_; }

  bool set_shared_key(int index, std::span<const std::uint8_t> key);
  std::optional<SecretBytes> ratchet_shared_key(int index);
  std::optional<SecretBytes> export_shared_key(int index) const;

  bool set_key(const std::string& participant_id, int index, std::span<const std::uint8_t> key);
  std::optional<SecretBytes> ratchet_key(const std::string& participant_id, int index);
  std::optional<SecretBytes> export_key(const std::string& participant_id, int index) const;

  // The trailer that marks frames the media server injected unencrypted.
  void set_sif_trailer(std::vector<std::uint8_t> trailer);
  std::shared_ptr<const std::vector<std::uint8_t>> sif_trailer() const;

  // The ring a participant's frames are encrypted and decrypted with: the
  // shared one when keys are shared, else the participant's own (made empty
  // on first use).
  std::shared_ptr<ParticipantKeyHandler> key_handler(const std::string& participant_id);

 private:
  std::shared_ptr<ParticipantKeyHandler> own_handler(const std::string& participant_id);
  std::shared_ptr<ParticipantKeyHandler> find_handler(const std::string& participant_id) const;

  const KeyProviderOptions options_;
  const std::shared_ptr<ParticipantKeyHandler> shared_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ParticipantKeyHandler>> handlers_;  // guarded by mutex_
  std::shared_ptr<const std::vector<std::uint8_t>> sif_trailer_ =
      std::make_shared<const std::vector<std::uint8_t>>();  // guarded by mutex_
};

}  // namespace kest::engine::crypto
