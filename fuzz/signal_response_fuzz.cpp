// Frames of the signal WebSocket as the media server sends them, read and
// taken into the room model as the session does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "livekit/room_model.hpp"
#include "livekit/signal_codec.hpp"

using namespace kest::livekit;

namespace {

class NoRequests : public detail::RequestSink {
 public:
  void send_request(::livekit::SignalRequest) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto response = decode_signal_response(frame);
  if (!response) return 0;

  // What was read is written back and read again to the same message.
  const std::string written = response->SerializeAsString();
  auto again = decode_signal_response(written);
  if (!again || again->SerializeAsString() != written) std::abort();

  static const auto sink = std::make_shared<NoRequests>();
  RoomModel model(
      sink, [](SessionEvent) {}, true);
  using R = ::livekit::SignalResponse;
  switch (response->message_case()) {
    case R::kJoin:
      model.apply_join(response->join(), false);
      model.apply_join(response->join(), true);
      break;
    case R::kUpdate:
      model.apply_update(response->update());
      model.apply_update(response->update());
      break;
    case R::kSpeakersChanged:
      model.apply_speakers(response->speakers_changed());
      break;
    case R::kConnectionQuality:
      model.apply_quality(response->connection_quality());
      break;
    case R::kRoomUpdate:
      model.apply_room(response->room_update().room());
      break;
    default:
      break;
  }
  for (const auto& participant : model.remote_participants())
    for (const auto& publication : participant.track_publications()) publication.set_subscribed(false);
  return 0;
}
