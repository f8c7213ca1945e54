// Failure texts read back on the typed side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/rtc_error.hpp"
#include "core/text/utf8.hpp"

using namespace kest::rtc;

// Tries one text as both error formats and aborts on out-of-range fields or lost bytes; calls with
// dropped results need only return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = decode_rtc_error(text)) {
    if (record->error_type > 11 || record->error_detail > 7) std::abort();
  }
  rtc_error_from_failure(text);
  if (auto error = decode_sdp_parse_error(text)) {
    // Both strings plus 8 bytes must fill the input: lengths 3 and 5 need size 16.
    if (error->line.size() + error->description.size() + 8 != size) std::abort();
  }
  sdp_parse_error_from_failure(text);
  kest::text::valid_utf8(text);
  return 0;
}
