#pragma once
// How a key provider turns key material into a frame key, and how it
// ratchets material, as every LiveKit client does: PBKDF2-SHA-256 with
// 100,000 iterations (material set as a passphrase) or HKDF-SHA-256 with 128
// zero bytes of info (material set as raw bytes), both salted with the
// provider's ratchet salt.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/crypto/secret_bytes.hpp"

namespace kest::engine::crypto {

enum class KeyDerivation { Pbkdf2, Hkdf };

// The 16-byte AES-GCM key of `material`; none when OpenSSL fails.
std::optional<SecretBytes> derive_frame_key(std::span<const std::uint8_t> material, KeyDerivation derivation,
                                            std::span<const std::uint8_t> salt);
// The next material in the ratchet chain: 32 bytes derived from `material`
// by the same function; none when OpenSSL fails.
std::optional<SecretBytes> ratchet_material(std::span<const std::uint8_t> material, KeyDerivation derivation,
                                            std::span<const std::uint8_t> salt);

}  // namespace kest::engine::crypto
