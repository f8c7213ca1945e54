// Frames of the signal WebSocket as the media server sends them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "livekit/signal_codec.hpp"

using namespace kest::livekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto response = decode_signal_response(frame);
  if (!response) return 0;
  // What was read is written back and read again to the same message.
  const std::string written = response->SerializeAsString();
  auto again = decode_signal_response(written);
  if (!again || again->SerializeAsString() != written) std::abort();
  return 0;
}
