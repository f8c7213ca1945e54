/*
 * Makes client ids and video tracks, and switches a track's sending on or off, which an audio
 * track also reports to its observer.
 */
#include "livekit/local_track.hpp"

#include <random>

#include "livekit/media_factory.hpp"

namespace kest::livekit {

std::string new_track_cid() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on that thread's first call, so concurrent callers need no
  // lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string cid = "TR_";
  for (int i = 0; i < 12; ++i) cid += alphabet[pick(generator)];
  return cid;
}

void LocalAudioTrack::set_sending(bool sending) const {
  track_.set_enabled(sending);
  // Called each time, even when `sending` is the value already set.
  if (observer_) observer_->sending_changed(sending);
}

void set_sending(const LocalTrack& track, bool sending) {
  std::visit([sending](const auto& t) { t.set_sending(sending); }, track);
}

LocalVideoTrack create_video_track(std::string name, const rtc::NativeVideoSource& source) {
  return LocalVideoTrack(std::move(name), media_factory()->create_video_track(new_track_cid(), source));
}

}  // namespace kest::livekit
