// The Kest server's answers: the first byte picks the kind of record, the
// rest goes through the JSON reader and then the strict record reader, so
// that every kind meets every shape of value in every field. A record that
// reads holds only valid UTF-8 in its text fields (outside text is repaired
// on the way in).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/api/records.hpp"
#include "core/json/json.hpp"
#include "core/text/utf8.hpp"

using namespace kest::api;

namespace {

using Reader = bool (*)(Json&&);

template <class R>
bool reads(Json&& value) {
  return read_record<R>(std::move(value)).has_value();
}

#define KEST_FUZZ_READER(R) &reads<R>,
constexpr std::array readers{KEST_API_READABLE(KEST_FUZZ_READER)};
#undef KEST_FUZZ_READER

bool all_text_valid(const Json& value) {
  if (value.is_string()) return !kest::text::repair_utf8(value.get_ref<const std::string&>());
  if (value.is_object())
    for (const auto& [key, member] : value.items())
      if (kest::text::repair_utf8(key) || !all_text_valid(member)) return false;
  if (value.is_array())
    for (const auto& member : value)
      if (!all_text_valid(member)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader read = readers[data[0] % readers.size()];
  auto value = kest::json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!value) return 0;
  if (!all_text_valid(*value)) std::abort();
  Json answer = *value;
  // The answers that carry their record under one key are read that way too.
  Json member = take_member(answer, "me");
  read(std::move(*value));
  read(std::move(member));
  return 0;
}
