/*
 * Seals and opens messages with AES-128-GCM through OpenSSL, with the tag placed right after the
 * ciphertext. create() keys one context per direction, and each later call only sets a new IV.
 * Each context has its own mutex, so sealing and opening can run side by side while calls in the
 * same direction wait for each other.
 */
#include "engine/crypto/aes_gcm.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace kest::engine::crypto {

namespace {

// Feeds `aad` and `input` through a context already keyed and given its IV.
bool run_update(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> input, std::uint8_t* out) {
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int written = 0;
  // A null output marks the data as authenticated only, and GCM needs all of it before the text.
  if (!aad.empty() && update(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) return false;
  if (!input.empty() && update(ctx, out, &written, input.data(), static_cast<int>(input.size())) != 1) return false;
  return true;
}

}  // namespace

std::unique_ptr<AesGcm> AesGcm::create(std::span<const std::uint8_t> key) {
  // OpenSSL gets the key as a bare pointer, so its length has to be checked here.
  if (key.size() != kAesKeySize) return nullptr;
  std::unique_ptr<AesGcm> gcm(new AesGcm);
  gcm->seal_ = EVP_CIPHER_CTX_new();
  gcm->open_ = EVP_CIPHER_CTX_new();
  if (!gcm->seal_ || !gcm->open_) return nullptr;
  if (EVP_EncryptInit_ex(gcm->seal_, EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1) return nullptr;
  if (EVP_DecryptInit_ex(gcm->open_, EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1) return nullptr;
  return gcm;
}

AesGcm::~AesGcm() {
  // Freeing a context wipes its key schedule.
  EVP_CIPHER_CTX_free(seal_);
  EVP_CIPHER_CTX_free(open_);
}

bool AesGcm::seal(std::span<const std::uint8_t, kGcmIvSize> iv, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  // run_update() casts sizes to int. `out` needs room for the plaintext plus kGcmTagSize bytes.
  if (!fits_int(aad.size()) || !fits_int(plaintext.size())) return false;
  std::lock_guard lock(seal_mutex_);
  int written = 0;
  // Null cipher and key keep the existing key schedule. The caller must not repeat an IV under one
  // key, and the tag can be read only after the final step.
  return EVP_EncryptInit_ex(seal_, nullptr, nullptr, nullptr, iv.data()) == 1 &&
         run_update(seal_, true, aad, plaintext, out) &&
         EVP_EncryptFinal_ex(seal_, out + plaintext.size(), &written) == 1 &&
         EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out + plaintext.size()) == 1;
}

bool AesGcm::open(std::span<const std::uint8_t, kGcmIvSize> iv, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  // The length test also keeps the subtraction below from wrapping. Input of exactly the tag size
  // is an empty message.
  if (sealed.size() < kGcmTagSize || !fits_int(aad.size()) || !fits_int(sealed.size())) return false;
  const auto ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  std::uint8_t tag[kGcmTagSize];
  std::copy(sealed.end() - kGcmTagSize, sealed.end(), tag);
  std::lock_guard lock(open_mutex_);
  int written = 0;
  // The final step compares the tag, after plaintext was already written to `out`, so a false
  // result means those bytes must not be used.
  return EVP_DecryptInit_ex(open_, nullptr, nullptr, nullptr, iv.data()) == 1 &&
         run_update(open_, false, aad, ciphertext, out) &&
         EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(open_, out + ciphertext.size(), &written) == 1;
}

}  // namespace kest::engine::crypto
