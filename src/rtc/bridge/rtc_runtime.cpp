#include "rtc/bridge/rtc_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "engine/logging.hpp"
#include "rtc/bridge/media_stream.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kFile = "src/webrtc.cpp";

// The slot's address tells the threads of two runtimes apart.
std::unique_ptr<engine::Thread> start_thread(const char* name, const void* slot) {
  auto thread = std::make_unique<engine::Thread>(fmt::format("{} {}", name, slot));
  thread->start();
  return thread;
}

// The last handle of a runtime may go on an I/O thread just as the program
// ends (a session dropped rather than closed finishes its teardown there).
// Its threads must not still be stopping while the exit handlers clean up
// the libraries they use (OpenSSL's among them), so the program's exit waits
// a bounded time for the last runtime to end.
struct LiveRuntimes {
  std::mutex mutex;
  std::condition_variable none_left;
  int count = 0;
};

LiveRuntimes& live_runtimes() {
  static auto* const live = new LiveRuntimes;  // never destroyed: exit uses it
  return *live;
}

void wait_for_the_last_runtime() {
  auto& live = live_runtimes();
  std::unique_lock lock(live.mutex);
  live.none_left.wait_for(lock, std::chrono::seconds(5), [&] { return live.count == 0; });
}

void count_runtime(int change) {
  // Registered after the libraries' own exit handlers, so it runs before them.
  static const bool waits_at_exit = std::atexit(wait_for_the_last_runtime) == 0;
  (void)waits_at_exit;
  auto& live = live_runtimes();
  std::lock_guard lock(live.mutex);
  live.count += change;
  if (live.count == 0) live.none_left.notify_all();
}

}  // namespace

std::shared_ptr<RtcRuntime> RtcRuntime::create() { return std::shared_ptr<RtcRuntime>(new RtcRuntime()); }

RtcRuntime::RtcRuntime() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kFile, "RtcRuntime()");
  network_ = start_thread("network_thread", &network_);
  worker_ = start_thread("worker_thread", &worker_);
  signaling_ = start_thread("signaling_thread", &signaling_);
  count_runtime(+1);
}

RtcRuntime::~RtcRuntime() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kFile, "~RtcRuntime()");
  worker_->stop();
  signaling_->stop();
  network_->stop();
  signaling_.reset();
  worker_.reset();
  network_.reset();
  count_runtime(-1);
}

std::shared_ptr<MediaStreamTrack> RtcRuntime::get_or_create_media_stream_track(
    std::shared_ptr<engine::MediaStreamTrack> track) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : media_stream_tracks_) {
    if (auto wrapper = entry.lock(); wrapper && wrapper->engine_track() == track) return wrapper;
  }
  std::erase_if(media_stream_tracks_, [](const auto& entry) { return entry.expired(); });
  std::shared_ptr<MediaStreamTrack> wrapper;
  if (track->kind() == engine::kVideoKind) {
    wrapper = std::make_shared<VideoTrack>(shared_from_this(), std::move(track));
  } else {
    wrapper = std::make_shared<AudioTrack>(shared_from_this(), std::move(track));
  }
  media_stream_tracks_.push_back(wrapper);
  return wrapper;
}

std::string create_random_uuid() { return engine::create_random_uuid(); }

}  // namespace kest::rtc::bridge
