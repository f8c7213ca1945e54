/*
 * Wraps the engine's packet-trailer handler: it fetches the stored record of a frame and installs
 * or clears the publish and subscribe timing observers. Timing reports arrive as bridge records
 * and are converted by typed_frame_timing before the observer sees them.
 */
#include "rtc/packet_trailer.hpp"

#include <algorithm>

#include "rtc/guard.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

// The observer as the engine side calls it: a failure in it stops the
// process naming the entry instead of unwinding into the engine.
bridge::TimingObserver engine_observer(FrameTimingObserver observer, const char* label) {
  // The closure shares ownership of the observer, so the caller may drop its own reference. The
  // label is kept as a bare pointer and must outlive the closure, as the string literals passed
  // below do.
  return [observer = std::move(observer), label](const bridge::FrameTiming& timing) {
    guarded(label, [&] { (*observer)(typed_frame_timing(timing)); });
  };
}

}  // namespace

FrameTiming typed_frame_timing(const bridge::FrameTiming& timing) {
  FrameTiming typed{std::min<std::uint32_t>(timing.stage, 2), timing.timestamp_us, timing.user_timestamp, std::nullopt};
  if (timing.frame_id != 0) typed.frame_id = timing.frame_id;
  return typed;
}

std::optional<TrailerRecord> PacketTrailerHandler::lookup_frame_metadata(std::uint32_t rtp_timestamp) const {
  auto& handler = take(handle_);
  const std::uint64_t user_timestamp = handler.lookup_frame_metadata(rtp_timestamp);
  // Absence has its own marker because a timestamp of 0 can belong to a found record. The two
  // last_ values describe the latest lookup, so they are read after it and only when it found
  // something.
  if (user_timestamp == bridge::PacketTrailerHandler::kNoRecord) return std::nullopt;
  return TrailerRecord{user_timestamp, handler.last_frame_id(), handler.last_user_data()};
}

void PacketTrailerHandler::set_publish_timing_observer(FrameTimingObserver observer) const {
  auto& handler = take(handle_);
  // Only the pointer is tested, so a present observer must hold a callable function.
  if (observer)
    return handler.set_publish_timing_observer(engine_observer(
        std::move(observer), "rtc_sys::packet_trailer::ffi::VideoPublishTimingObserverWrapper::on_publish_timing"));
  handler.clear_publish_timing_observer();
}

void PacketTrailerHandler::set_subscribe_timing_observer(FrameTimingObserver observer) const {
  auto& handler = take(handle_);
  if (observer)
    return handler.set_subscribe_timing_observer(engine_observer(
        std::move(observer), "rtc_sys::packet_trailer::ffi::VideoSubscribeTimingObserverWrapper::on_subscribe_timing"));
  handler.clear_subscribe_timing_observer();
}

}  // namespace kest::rtc
