#include "livekit/media_factory.hpp"

#include <mutex>

namespace kest::livekit {

std::shared_ptr<rtc::PeerConnectionFactory> media_factory() {
  // Never destroyed, as a session's teardown may reach them while the
  // program ends.
  static auto& lock = *new std::mutex;
  static auto& shared = *new std::weak_ptr<rtc::PeerConnectionFactory>;
  std::lock_guard guard(lock);
  if (auto factory = shared.lock()) return factory;
  // Zero playout delay off, WARP on: what every meeting runs with.
  auto factory = std::make_shared<rtc::PeerConnectionFactory>(false, true);
  shared = factory;
  return factory;
}

}  // namespace kest::livekit
