#pragma once
// What each client sent the server, by identity: every signal request and
// every data packet, in order. Written on the server thread, read by tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "livekit/protocol/livekit_models.pb.h"
#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::test::media {

struct ClientRecord {
  std::vector<livekit::SignalRequest> requests;
  std::vector<livekit::DataPacket> data;
};

using Records = std::map<std::string, ClientRecord>;

class Record {
 public:
  void add_signal(const std::string& identity, const livekit::SignalRequest& request);
  void add_data(const std::string& identity, const livekit::DataPacket& packet);
  // Wakes waiters after a change of the room state they may be waiting for.
  void changed();

  Records snapshot() const;
  // Waits until `ready` holds for the records; false when `within` ran out.
  bool wait_for(const std::function<bool(const Records&)>& ready, std::chrono::milliseconds within) const;
  // The same for any condition of the server's state (checked on every change).
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds within) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Records records_;
};

}  // namespace kest::test::media
