/*
 * Names media kinds and keeps a stream's track list under its mutex; readers get a copy, so they
 * can walk it unlocked while other threads add or remove tracks.
 */
#include "engine/media_stream.hpp"

#include <algorithm>

namespace kest::engine {

std::string media_type_name(MediaType type) {
  switch (type) {
    case MediaType::Audio:
      return "audio";
    case MediaType::Video:
      return "video";
    case MediaType::Data:
      return "data";
    default:
      return "";
  }
}

void MediaStream::add_track(std::shared_ptr<MediaStreamTrack> track) {
  std::lock_guard lock(mutex_);
  // Tracks are compared by pointer: adding the same object twice keeps one entry, while two
  // objects with equal ids both stay.
  if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) tracks_.push_back(std::move(track));
}

void MediaStream::remove_track(const std::shared_ptr<MediaStreamTrack>& track) {
  std::lock_guard lock(mutex_);
  std::erase(tracks_, track);
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::tracks() const {
  std::lock_guard lock(mutex_);
  return tracks_;
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::tracks_of(MediaType type) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MediaStreamTrack>> out;
  for (const auto& t : tracks_)
    if (t->media_type() == type) out.push_back(t);
  return out;
}

}  // namespace kest::engine
