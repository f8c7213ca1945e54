#pragma once
// The base of the engine side: the three engine threads that one peer
// connection factory and everything made from it run on, and the registry
// that gives each engine track exactly one live bridge track. Every bridge
// object that wraps an engine object keeps a shared handle of its runtime, so
// the threads end only with the last of them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media_stream.hpp"
#include "engine/thread.hpp"

namespace kest::rtc::bridge {

class MediaStreamTrack;

class RtcRuntime : public std::enable_shared_from_this<RtcRuntime> {
 public:
  // Starts the threads "network_thread", "worker_thread" and
  // "signaling_thread" (each name followed by the runtime's tag).
  static std::shared_ptr<RtcRuntime> create();
  ~RtcRuntime();
  RtcRuntime(const RtcRuntime&) = delete;
  RtcRuntime& operator=(const RtcRuntime&) = delete;

  engine::Thread* network_thread() const { return network_.get(); }
  engine::Thread* worker_thread() const { return worker_.get(); }
  engine::Thread* signaling_thread() const { return signaling_.get(); }

  // The bridge track of an engine track: the live one made earlier, else a
  // new VideoTrack (kind "video") or AudioTrack (any other kind). Any thread.
  std::shared_ptr<MediaStreamTrack> get_or_create_media_stream_track(std::shared_ptr<engine::MediaStreamTrack> track);

 private:
  RtcRuntime();

  std::unique_ptr<engine::Thread> network_;
  std::unique_ptr<engine::Thread> worker_;
  std::unique_ptr<engine::Thread> signaling_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<MediaStreamTrack>> media_stream_tracks_;  // guarded by mutex_
};

// A random version-4 UUID, lower-case hexadecimal in groups 8-4-4-4-12.
std::string create_random_uuid();

}  // namespace kest::rtc::bridge
