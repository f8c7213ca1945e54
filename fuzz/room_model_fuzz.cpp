// A run of the media server's messages as the session takes them: the input
// is cut into frames at a marker; each frame's first byte says whether the
// rest is a signal frame (dispatched to the room model as the session does)
// or a data-channel packet. Whatever arrives, the room holds each remote
// participant once, by SID and by identity, and never the user among them.
// The input's first byte says whether the server subscribes by itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "livekit/room_model.hpp"
#include "livekit/signal_codec.hpp"

using namespace kest::livekit;

namespace {

constexpr std::string_view marker = "\xA5\x5A\xA5\x5A";

// Takes the subscription requests that a room without auto-subscription sends.
class CountingSink : public detail::RequestSink {
 public:
  void send_request(::livekit::SignalRequest) override { ++requests; }
  void set_local_muted(const std::string&, bool) override {}
  int requests = 0;
};

void take_signal(RoomModel& model, std::string_view frame, bool& joined) {
  auto response = decode_signal_response(frame);
  if (!response) return;
  using R = ::livekit::SignalResponse;
  switch (response->message_case()) {
    case R::kJoin:
      model.apply_join(response->join(), joined);
      joined = true;
      return;
    case R::kReconnect:
      return;
    case R::kUpdate:
      return model.apply_update(response->update());
    case R::kRoomUpdate:
      return model.apply_room(response->room_update().room());
    case R::kSpeakersChanged:
      return model.apply_speakers(response->speakers_changed());
    case R::kConnectionQuality:
      return model.apply_quality(response->connection_quality());
    case R::kMute:
      return model.apply_local_mute(response->mute());
    default:
      return;
  }
}

void take_data(const RoomModel& model, std::string_view frame) {
  ::livekit::DataPacket packet;
  if (!packet.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) return;
  model.data_event(std::move(packet), frame.size() % 2 ? DataKind::Reliable : DataKind::Lossy);
}

void check(const RoomModel& model) {
  std::set<std::string> sids, identities;
  const std::string local_sid = model.local().sid();
  for (const auto& remote : model.remote_participants()) {
    if (!sids.insert(remote.sid()).second || !identities.insert(remote.identity()).second) std::abort();
    if (!local_sid.empty() && remote.sid() == local_sid) std::abort();
  }
}

}  // namespace

// Protobuf's complaints about the fuzzer's bytes would fill the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  if (rest.empty()) return 0;
  auto sink = std::make_shared<CountingSink>();
  int events = 0;
  RoomModel model(sink, [&](SessionEvent) { ++events; }, rest.front() % 2 == 0);
  rest.remove_prefix(1);
  bool joined = false;
  while (!rest.empty()) {
    const auto end = std::min(rest.find(marker), rest.size());
    const std::string_view frame = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + marker.size()));
    if (frame.empty()) continue;
    if (frame.front() % 2 == 0)
      take_signal(model, frame.substr(1), joined);
    else
      take_data(model, frame.substr(1));
    check(model);
  }
  return 0;
}
