// Received frames: whatever the network hands the receive transform.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtc/bridge/packet_trailer.hpp"

using namespace kest::rtc::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  parse_trailer_payload(bytes);

  if (auto found = find_trailer(bytes)) {
    if (found->length < 5 || found->length > size || found->length > kMaxTrailerSize) std::abort();
  }

  const auto extracted = extract_av1_trailer_obu(bytes);
  if (extracted.metadata ? extracted.frame.size() >= size : extracted.frame.size() != size) std::abort();

  // Inserting adds exactly the OBU, wherever it lands.
  const auto trailer = build_trailer_payload(0, 7, {});
  if (insert_av1_trailer_obu(bytes, trailer).size() != size + build_av1_trailer_obu(trailer).size()) std::abort();
  return 0;
}
