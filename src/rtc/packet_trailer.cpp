#include "rtc/packet_trailer.hpp"

#include <algorithm>

#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

bridge::TimingObserver engine_observer(FrameTimingObserver observer) {
  return
      [observer = std::move(observer)](const bridge::FrameTiming& timing) { (*observer)(typed_frame_timing(timing)); };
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
  if (user_timestamp == bridge::PacketTrailerHandler::kNoRecord) return std::nullopt;
  return TrailerRecord{user_timestamp, handler.last_frame_id(), handler.last_user_data()};
}

void PacketTrailerHandler::set_publish_timing_observer(FrameTimingObserver observer) const {
  auto& handler = take(handle_);
  if (observer) return handler.set_publish_timing_observer(engine_observer(std::move(observer)));
  handler.clear_publish_timing_observer();
}

void PacketTrailerHandler::set_subscribe_timing_observer(FrameTimingObserver observer) const {
  auto& handler = take(handle_);
  if (observer) return handler.set_subscribe_timing_observer(engine_observer(std::move(observer)));
  handler.clear_subscribe_timing_observer();
}

}  // namespace kest::rtc
