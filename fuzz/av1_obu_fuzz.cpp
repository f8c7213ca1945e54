// Pre-encoded AV1 access units as a producer may hand them in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtc/bridge/av1.hpp"

using namespace kest::rtc::bridge;

// Feeds the same bytes to the OBU helpers, copying them before each rewrite chain, and aborts when
// a result breaks a bound, size or format rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  for (const ObuInfo& obu : parse_av1_obus(bytes)) {
    // An OBU may end exactly where the input does: in 10 bytes, offset 2 with size 8 passes, size
    // 9 aborts.
    if (obu.offset + obu.size > size) std::abort();
  }

  std::vector<std::uint8_t> unit(bytes.begin(), bytes.end());
  normalize_av1_access_unit(unit);
  std::vector<std::uint8_t> header;
  if (extract_sequence_header(unit, header) && header.empty()) std::abort();
  std::vector<std::uint8_t> key(bytes.begin(), bytes.end());
  prepend_sequence_header(key, std::vector<std::uint8_t>{0x0A, 0x00});
  is_av1_obu_stream(unit);

  std::vector<std::uint8_t> annex_b(bytes.begin(), bytes.end());
  if (convert_annex_b_temporal_unit(annex_b) && !is_av1_obu_stream(annex_b)) std::abort();
  std::vector<std::uint8_t> compact(bytes.begin(), bytes.end());
  // True promises a strictly shorter unit, so empty input must give false.
  if (compact_av1_obus(compact) && compact.size() >= size) std::abort();
  return 0;
}
