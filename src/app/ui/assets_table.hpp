#pragma once
// The compiled-in file table, generated at build time by assets/embed.cmake.
#include <span>
#include <string_view>

namespace kest::assets::detail {

struct Entry {
  std::string_view path;
  const unsigned char* begin;
  const unsigned char* end;
};

// Every embedded file, sorted by path in ascending byte order.
std::span<const Entry> table();

}  // namespace kest::assets::detail
