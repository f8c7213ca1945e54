/*
 * Implements the typed tracks and streams as thin layers over shared bridge objects. Calls ask the
 * engine object each time, so the only state kept here is the packet-trailer slot of a video
 * track. from_bridge picks the typed class from the engine's kind, and the either-kind track then
 * dispatches to it through std::visit. Printing a track or stream uses the same accessors, so it
 * queries the engine too.
 */
#include "rtc/media_stream_track.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fatal.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

TrackState typed_track_state(std::int32_t number) {
  // The cast below would accept any number, so the range is checked first: 0 gives Live, 1 gives
  // Ended, and -1 or 2 stops the process.
  if (number < 0 || number > 1) kest::fatal("unknown TrackState");
  return static_cast<TrackState>(number);
}

template <typename Track>
std::string describe_track(std::string_view name, const Track& track) {
  // The {:?} format quotes and escapes the id, so odd characters in it can't break up the log
  // line, as in RtcAudioTrack { id: "a", state: Live, enabled: true }.
  return fmt::format("{} {{ id: {:?}, state: {}, enabled: {} }}", name, track.id(), to_string(track.state()),
                     track.enabled());
}

}  // namespace

std::string RtcAudioTrack::id() const { return take(handle_).id(); }
bool RtcAudioTrack::enabled() const { return take(handle_).enabled(); }
bool RtcAudioTrack::set_enabled(bool enabled) const { return take(handle_).set_enabled(enabled); }
TrackState RtcAudioTrack::state() const { return typed_track_state(take(handle_).state()); }
void RtcAudioTrack::set_volume(double volume) const { take(handle_).set_volume(volume); }

// The slot is made per construction and shared only by copying. Wrapping the same bridge track
// twice gives two independent slots, and a handler put in one is not seen through the other.
RtcVideoTrack::RtcVideoTrack(std::shared_ptr<bridge::VideoTrack> handle)
    : handle_(std::move(handle)), trailer_slot_(std::make_shared<TrailerSlot>()) {}

std::string RtcVideoTrack::id() const { return take(handle_).id(); }
bool RtcVideoTrack::enabled() const { return take(handle_).enabled(); }
bool RtcVideoTrack::set_enabled(bool enabled) const { return take(handle_).set_enabled(enabled); }
TrackState RtcVideoTrack::state() const { return typed_track_state(take(handle_).state()); }

std::optional<PacketTrailerHandler> RtcVideoTrack::packet_trailer_handler() const {
  std::lock_guard lock(trailer_slot_->mutex);
  // The handler is copied out under the lock, so the caller works with its own copy after the
  // mutex is released.
  return trailer_slot_->handler;
}

void RtcVideoTrack::set_packet_trailer_handler(std::optional<PacketTrailerHandler> handler) const {
  std::lock_guard lock(trailer_slot_->mutex);
  trailer_slot_->handler = std::move(handler);
}

MediaStreamTrack MediaStreamTrack::from_bridge(const std::shared_ptr<bridge::MediaStreamTrack>& track) {
  const std::string kind = take(track).kind();
  if (kind == "audio") {
    auto audio = std::dynamic_pointer_cast<bridge::AudioTrack>(track);
    // The cast gives null if the object is not of the class its kind names. Passing it through
    // take here catches that before a typed track is built around a null handle.
    take(audio);
    return RtcAudioTrack(std::move(audio));
  }
  if (kind == "video") {
    auto video = std::dynamic_pointer_cast<bridge::VideoTrack>(track);
    take(video);
    return RtcVideoTrack(std::move(video));
  }
  kest::fatal("unknown track kind");
}

std::string MediaStreamTrack::id() const {
  return std::visit([](const auto& track) { return track.id(); }, track_);
}

bool MediaStreamTrack::enabled() const {
  return std::visit([](const auto& track) { return track.enabled(); }, track_);
}

bool MediaStreamTrack::set_enabled(bool enabled) const {
  return std::visit([&](const auto& track) { return track.set_enabled(enabled); }, track_);
}

TrackState MediaStreamTrack::state() const {
  return std::visit([](const auto& track) { return track.state(); }, track_);
}

std::shared_ptr<bridge::MediaStreamTrack> MediaStreamTrack::handle() const {
  // The explicit return type is needed: std::visit wants one result type for both alternatives,
  // while their handles point to different bridge classes.
  return std::visit([](const auto& track) -> std::shared_ptr<bridge::MediaStreamTrack> { return track.handle(); },
                    track_);
}

std::string MediaStream::id() const { return take(handle_).id(); }

std::vector<RtcAudioTrack> MediaStream::audio_tracks() const {
  std::vector<RtcAudioTrack> tracks;
  for (auto& track : take(handle_).audio_tracks()) tracks.emplace_back(std::move(track));
  return tracks;
}

std::vector<RtcVideoTrack> MediaStream::video_tracks() const {
  std::vector<RtcVideoTrack> tracks;
  // Tracks are wrapped anew on each call, so a trailer handler set on one result does not show up
  // in the tracks of a later call.
  for (auto& track : take(handle_).video_tracks()) tracks.emplace_back(std::move(track));
  return tracks;
}

std::string to_string(TrackState state) { return state == TrackState::Live ? "Live" : "Ended"; }

std::string to_string(const RtcAudioTrack& track) { return describe_track("RtcAudioTrack", track); }

std::string to_string(const RtcVideoTrack& track) { return describe_track("RtcVideoTrack", track); }

std::string to_string(const MediaStream& stream) {
  std::vector<std::string> audio;
  for (const auto& track : stream.audio_tracks()) audio.push_back(to_string(track));
  std::vector<std::string> video;
  for (const auto& track : stream.video_tracks()) video.push_back(to_string(track));
  return fmt::format("MediaStream {{ id: {:?}, audio_tracks: [{}], video_tracks: [{}] }}", stream.id(),
                     fmt::join(audio, ", "), fmt::join(video, ", "));
}

}  // namespace kest::rtc
