// Frames of the signal WebSocket as the media server sends them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "livekit/signal_codec.hpp"

using namespace kest::livekit;

namespace {

std::string deterministic_bytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto response = decode_signal_response(frame);
  if (!response) return 0;

  // What was read is written back and read again to the same message (maps
  // in key order: their default order is the hash table's).
  const std::string written = deterministic_bytes(*response);
  auto again = decode_signal_response(written);
  if (!again || deterministic_bytes(*again) != written) std::abort();
  return 0;
}
