#include "engine/process_exit.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace kest::engine {

namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable released;
  int holds = 0;
  std::atomic<bool> exiting{false};
};

// Never destroyed: holds are let go on other threads while the program ends.
ExitState& state() {
  static ExitState& s = *new ExitState;
  return s;
}

void on_exit() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.exiting = true;
  s.released.wait_for(lock, std::chrono::seconds(2), [&] { return s.holds == 0; });
}

// OpenSSL frees its locks and tables from an exit handler of its own unless
// its first initialisation says not to; DTLS and TLS connections still
// closing on other threads would use them after. It is left in place for the
// process's end to free. Made before main, ahead of any other use of OpenSSL.
[[maybe_unused]] const bool openssl_kept_to_the_end = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

bool process_exiting() { return state().exiting.load(); }

void watch_process_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(on_exit); });
}

std::shared_ptr<const ExitHold> ExitHold::take() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.exiting) return nullptr;
  ++s.holds;
  return std::shared_ptr<const ExitHold>(new ExitHold);
}

ExitHold::~ExitHold() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (--s.holds == 0) s.released.notify_all();
}

}  // namespace kest::engine
