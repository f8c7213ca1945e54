#pragma once
// The media sources' own threads: named, detached, ending by themselves.

#include <expected>
#include <functional>
#include <string>

namespace kest::call {

// Starts `body` on a new detached thread named `name` (the system keeps its
// first 15 bytes). Fails with the system's description when no thread can be
// made.
std::expected<void, std::string> start_media_thread(std::string name, std::function<void()> body);

}  // namespace kest::call
