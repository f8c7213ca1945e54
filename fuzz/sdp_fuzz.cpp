// Session descriptions and ICE candidates as the signalling server sends them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/jsep.hpp"

using namespace kest::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto description = SessionDescription::parse(text, SdpType::Offer)) {
    // What the engine wrote, it reads again.
    const std::string written = description->to_string();
    auto again = SessionDescription::parse(written, SdpType::Answer);
    if (!again || again->to_string() != written) std::abort();
  }
  if (auto candidate = IceCandidate::parse("0", 0, text)) {
    if (!IceCandidate::parse("0", 0, candidate->candidate())) std::abort();
  }
  return 0;
}
