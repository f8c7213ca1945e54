/*
 * Runs a body on its own detached thread; name and body are moved in, so the caller's may go at
 * once.
 */
#include "call/media/media_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace kest::call {

std::expected<void, std::string> start_media_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      // A longer name would be refused whole, not cut, leaving the thread unnamed.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    }).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(failure.code().message());
  }
  return {};
}

}  // namespace kest::call
