// accounts.json as it may be found on disk (hand-edited, cut short, written
// by another version): whatever decodes is written back and decodes again to
// the same records (cookies are never written, so they are left out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/store/store_json.hpp"

using namespace kest::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto saved = decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!saved) return 0;
  for (auto& server : saved->servers) server.jar.clear();
  const auto again = decode(encode(*saved));
  if (!again || *again != *saved) std::abort();
  return 0;
}
