#include "core/json/key_index.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>

namespace kest::json {

namespace {

// The key's hash mixed with a secret of this process, so that a server
// cannot pick keys that all land in one run of the table.
std::size_t hash_of(std::string_view key) {
  static const std::uint64_t secret = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  std::uint64_t z = std::hash<std::string_view>{}(key) ^ secret;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

}  // namespace

std::size_t KeyIndex::find_or_add(const Members& members, std::string_view key) {
  if (slots_.empty()) {
    // Members added before the index was needed, all distinct.
    while (2 * (members.size() + 1) > slots_.size()) grow();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::size_t hash = hash_of(members[i].first);
      probe(members, members[i].first, hash) = {i + 1, hash};
    }
    used_ = members.size();
  }
  const std::size_t hash = hash_of(key);
  Slot& slot = probe(members, key, hash);
  if (slot.position == 0) {
    slot = {members.size() + 1, hash};
    if (2 * ++used_ > slots_.size()) grow();
    return members.size();
  }
  return slot.position - 1;
}

KeyIndex::Slot& KeyIndex::probe(const Members& members, std::string_view key, std::size_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.position == 0 || (slot.hash == hash && members[slot.position - 1].first == key)) return slot;
  }
}

void KeyIndex::grow() {
  const auto old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace kest::json
