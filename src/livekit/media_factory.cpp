#include "livekit/media_factory.hpp"

#include "livekit/shared_while_used.hpp"

namespace kest::livekit {

std::shared_ptr<rtc::PeerConnectionFactory> media_factory() {
  // Zero playout delay off, WARP on: what every meeting runs with.
  return shared_while_used<rtc::PeerConnectionFactory>(
      [] { return std::make_shared<rtc::PeerConnectionFactory>(false, true); });
}

}  // namespace kest::livekit
