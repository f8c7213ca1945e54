#pragma once
// The IVs of one frame encryptor: a random 96-bit start, then its low 64
// bits counted up by one per frame, so that no IV repeats under a key however
// many encryptors share it (short of a 2^-64 chance per pair).

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/crypto/aes_gcm.hpp"

namespace kest::engine::crypto {

using Iv = std::array<std::uint8_t, kGcmIvSize>;

class IvSequence {
 public:
  IvSequence();
  // None when the system's random source failed at the start.
  std::optional<Iv> next();

 private:
  Iv start_{};
  bool seeded_ = false;
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace kest::engine::crypto
