/*
 * Derives bytes of a chosen length from key material and a salt through OpenSSL, by PBKDF2 or
 * HKDF. The two public functions share derive and differ only in the length they ask for, 16 bytes
 * for a cipher key and 32 for the next material. If a step fails the caller gets no value, never a
 * partly filled buffer.
 */
#include "engine/crypto/key_derivation.hpp"

#include "engine/crypto/aes_gcm.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace kest::engine::crypto {

namespace {

constexpr int kPbkdf2Iterations = 100'000;
constexpr std::size_t kHkdfInfoSize = 128;
constexpr std::size_t kRatchetSize = 32;

// Both lengths asked for here fit in one 32-byte SHA-256 block, so a call costs 100,000
// iterations; a length above 32 would multiply that.
std::optional<SecretBytes> pbkdf2(std::span<const std::uint8_t> material, std::span<const std::uint8_t> salt,
                                  std::size_t size) {
  // The lengths are cast to int below, and a larger one would change its value in the cast.
  if (!fits_int(material.size()) || !fits_int(salt.size())) return std::nullopt;
  SecretBytes out(size);
  // An empty password is legal; OpenSSL wants a non-null pointer for it.
  static const char empty = 0;
  const char* password = material.empty() ? &empty : reinterpret_cast<const char*>(material.data());
  if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(material.size()), salt.data(), static_cast<int>(salt.size()),
                        kPbkdf2Iterations, EVP_sha256(), static_cast<int>(size), out.data()) != 1)
    return std::nullopt;
  return out;
}

std::optional<SecretBytes> hkdf(std::span<const std::uint8_t> material, std::span<const std::uint8_t> salt,
                                std::size_t size) {
  if (!fits_int(material.size()) || !fits_int(salt.size())) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  static const std::array<std::uint8_t, kHkdfInfoSize> info{};
  // An empty span may have a null data pointer, so zero-length input is passed with the address of
  // this byte instead.
  static const std::uint8_t empty = 0;
  SecretBytes out(size);
  // Goes in as the buffer's capacity and comes back as the number of bytes produced, hence the
  // comparison after the derivation.
  std::size_t written = size;
  // The order matters: the context must be initialised for derivation before its parameters are
  // set. The chain stops at the first failure, so a null context is never used.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.empty() ? &empty : salt.data(), static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), material.empty() ? &empty : material.data(),
                                 static_cast<int>(material.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &written) != 1 || written != size)
    return std::nullopt;
  return out;
}

std::optional<SecretBytes> derive(std::span<const std::uint8_t> material, KeyDerivation derivation,
                                  std::span<const std::uint8_t> salt, std::size_t size) {
  return derivation == KeyDerivation::Pbkdf2 ? pbkdf2(material, salt, size) : hkdf(material, salt, size);
}

}  // namespace

std::optional<SecretBytes> derive_frame_key(std::span<const std::uint8_t> material, KeyDerivation derivation,
                                            std::span<const std::uint8_t> salt) {
  return derive(material, derivation, salt, kAesKeySize);
}

std::optional<SecretBytes> ratchet_material(std::span<const std::uint8_t> material, KeyDerivation derivation,
                                            std::span<const std::uint8_t> salt) {
  return derive(material, derivation, salt, kRatchetSize);
}

}  // namespace kest::engine::crypto
