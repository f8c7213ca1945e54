/*
 * Draws one random start IV and makes each later IV by adding a counter to its last eight bytes,
 * read as big-endian.
 */
#include "engine/crypto/iv_sequence.hpp"

#include <openssl/rand.h>

namespace kest::engine::crypto {

IvSequence::IvSequence() { seeded_ = RAND_bytes(start_.data(), static_cast<int>(start_.size())) == 1; }

std::optional<Iv> IvSequence::next() {
  if (!seeded_) return std::nullopt;
  Iv iv = start_;
  std::uint64_t low = 0;
  for (std::size_t i = 4; i < iv.size(); ++i) low = (low << 8) | iv[i];
  // Every fetch_add returns a different count, so concurrent callers need no lock.
  low += count_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = iv.size(); i-- > 4;) {
    iv[i] = static_cast<std::uint8_t>(low);
    low >>= 8;
  }
  return iv;
}

}  // namespace kest::engine::crypto
