#pragma once
// A signal server for the cases the fake media server does not play: a
// server that upgrades and then says only what the test scripts (or
// nothing), sends bad frames, or never pings back. On 127.0.0.1, with its own
// thread; it records each connection's query and the requests it received.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::livekit::test {

struct ScriptedConnection {
  std::map<std::string, std::string> query;  // percent-decoded
  std::vector<::livekit::SignalRequest> requests;
};

// One frame the server sends: raw bytes, binary or text.
struct ScriptedFrame {
  std::string bytes;
  bool binary = true;
  static ScriptedFrame of(const ::livekit::SignalResponse& response) { return {response.SerializeAsString()}; }
};

class ScriptedSignalServer {
 public:
  // What to send on the connection with this index (0 first), right after
  // the upgrade. Nothing more is sent unless the test says so.
  using Script = std::function<std::vector<ScriptedFrame>(std::size_t index)>;

  explicit ScriptedSignalServer(Script script);
  ~ScriptedSignalServer();
  ScriptedSignalServer(const ScriptedSignalServer&) = delete;
  ScriptedSignalServer& operator=(const ScriptedSignalServer&) = delete;

  std::string url() const;  // ws://127.0.0.1:<port>
  std::vector<ScriptedConnection> connections() const;
  // Waits until `ready` holds for the connections; false when `within` ran out.
  bool wait_for(const std::function<bool(const std::vector<ScriptedConnection>&)>& ready,
                std::chrono::milliseconds within) const;
  // Drops every open connection without a closing handshake.
  void drop_all();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A join answer for `identity` with these keepalive settings.
::livekit::SignalResponse scripted_join(const std::string& identity, int ping_interval_s = 0, int ping_timeout_s = 0);

}  // namespace kest::livekit::test
