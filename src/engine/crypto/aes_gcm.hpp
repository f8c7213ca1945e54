#pragma once
// AES-128-GCM with one key, its key schedule computed once. Sealing and
// opening may be called from any thread; each direction's context is reused
// under its own lock, so a frame costs no allocation in OpenSSL.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kest::engine::crypto {

inline constexpr std::size_t kAesKeySize = 16;
inline constexpr std::size_t kGcmIvSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// OpenSSL's calls take lengths as int.
inline bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

class AesGcm {
 public:
  // Null when `key` is not 16 bytes or OpenSSL refuses it.
  static std::unique_ptr<AesGcm> create(std::span<const std::uint8_t> key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Writes the ciphertext and then the 16-byte tag to `out`, which holds
  // plaintext.size() + kGcmTagSize bytes. `aad` is authenticated, not encrypted.
  bool seal(std::span<const std::uint8_t, kGcmIvSize> iv, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  // The reverse: `sealed` is ciphertext and tag; `out` holds sealed.size() -
  // kGcmTagSize bytes. False, with `out` to be thrown away, when the tag does
  // not match (wrong key, changed bytes) or `sealed` is shorter than a tag.
  bool open(std::span<const std::uint8_t, kGcmIvSize> iv, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out);

 private:
  AesGcm() = default;

  std::mutex seal_mutex_;
  EVP_CIPHER_CTX* seal_ = nullptr;
  std::mutex open_mutex_;
  EVP_CIPHER_CTX* open_ = nullptr;
};

}  // namespace kest::engine::crypto
