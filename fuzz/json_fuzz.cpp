// JSON text from outside: whatever our parser accepts, nlohmann-json's own
// parser reads the same (key order, repeated keys, number kinds); what it
// refuses within the default limits is nested too deep.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = kest::text::repair_utf8(text).value_or(std::string(text));
  const auto reference = nlohmann::ordered_json::parse(repaired, nullptr, false);
  const auto ours = kest::json::parse(text);
  if (ours) {
    if (reference.is_discarded() || ours->dump() != reference.dump()) std::abort();
  } else if (!reference.is_discarded()) {
    const auto opened =
        std::count(repaired.begin(), repaired.end(), '[') + std::count(repaired.begin(), repaired.end(), '{');
    if (opened <= kest::json::max_depth) std::abort();
  }
  return 0;
}
