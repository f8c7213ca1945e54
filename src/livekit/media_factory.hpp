#pragma once
// The process's one peer connection factory, shared by every session: made
// by the first user, kept while anyone holds it, made anew after the last
// holder let go.

#include <memory>

#include "rtc/peer_connection_factory.hpp"

namespace kest::livekit {

std::shared_ptr<rtc::PeerConnectionFactory> media_factory();

}  // namespace kest::livekit
