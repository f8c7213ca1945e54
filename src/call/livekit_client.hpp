#pragma once
// The LiveKit client behind the call engine's session interface.

#include <memory>

#include "call/session.hpp"

namespace kest::call {

// The client the product's join uses.
std::shared_ptr<session::Client> livekit_client();

}  // namespace kest::call
