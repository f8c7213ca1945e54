#pragma once
// Finding the members of a JSON object under construction by key, in constant
// time per key: the ordered object's own lookup scans it, which makes an
// object of n keys cost n² to build.

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kest::json {

// The members of an ordered object as the plain vector they are, whose []
// takes a position.
using Members = nlohmann::ordered_json::object_t::Container;

// A hash index of an object's keys to their positions, for one object while
// it is built.
class KeyIndex {
 public:
  // The position of `key` among `members`; members.size() when the key is
  // new, which the index then holds at that position, for the caller to
  // append it there.
  std::size_t find_or_add(const Members& members, std::string_view key);

 private:
  struct Slot {
    std::size_t position = 0;  // one past the member's position; 0 when free
    std::size_t hash = 0;
  };
  Slot& probe(const Members& members, std::string_view key, std::size_t hash);
  void grow();

  std::vector<Slot> slots_;  // open addressing, at most half full
  std::size_t used_ = 0;
};

}  // namespace kest::json
