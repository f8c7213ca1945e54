/*
 * Starts and stops the three engine threads and keeps the registry of bridge tracks. The registry
 * holds weak entries while each track it makes gets a shared handle of the runtime, so tracks keep
 * the threads running but the registry keeps no track alive.
 */
#include "rtc/bridge/rtc_runtime.hpp"

#include <fmt/format.h>

#include "engine/logging.hpp"
#include "rtc/bridge/media_stream.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kRtcRuntimeFile = "src/webrtc.cpp";

// The slot's address tells the threads of two runtimes apart.
std::unique_ptr<engine::Thread> start_thread(const char* name, const void* slot) {
  auto thread = std::make_unique<engine::Thread>(fmt::format("{} {}", name, slot));
  thread->start();
  return thread;
}

}  // namespace

// The constructor is private, which rules out make_shared; a shared owner is needed because
// shared_from_this is used below.
std::shared_ptr<RtcRuntime> RtcRuntime::create() { return std::shared_ptr<RtcRuntime>(new RtcRuntime()); }

RtcRuntime::RtcRuntime() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kRtcRuntimeFile, "RtcRuntime()");
  network_ = start_thread("network_thread", &network_);
  worker_ = start_thread("worker_thread", &worker_);
  signaling_ = start_thread("signaling_thread", &signaling_);
}

RtcRuntime::~RtcRuntime() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kRtcRuntimeFile, "~RtcRuntime()");
  // All three are stopped before the first is destroyed, so no thread object goes away while
  // another is yet to be stopped.
  worker_->stop();
  signaling_->stop();
  network_->stop();
  signaling_.reset();
  worker_.reset();
  network_.reset();
}

std::shared_ptr<MediaStreamTrack> RtcRuntime::get_or_create_media_stream_track(
    std::shared_ptr<engine::MediaStreamTrack> track) {
  // Held from the search to the insertion; otherwise two callers with the same new track could
  // each make a wrapper.
  std::lock_guard lock(mutex_);
  for (const auto& entry : media_stream_tracks_) {
    if (auto wrapper = entry.lock(); wrapper && wrapper->engine_track() == track) return wrapper;
  }
  // Dead entries are swept only when a new one is about to be added, which keeps the list from
  // growing with every track ever seen.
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
