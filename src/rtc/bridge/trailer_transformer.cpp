/*
 * Carries per-frame metadata inside encoded frames. On a sender, store_frame_metadata files a
 * record by presentation timestamp, and transform_send looks it up and puts it into the frame as a
 * trailer. On a receiver, transform_receive strips the trailer and files the record by RTP
 * timestamp for take_received. The two stores, the callbacks and each observer slot have mutexes
 * of their own, and engine callbacks and observers run with none of them held.
 */
#include "rtc/bridge/trailer_transformer.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "engine/video/transformable_video_frame.hpp"
#include "rtc/bridge/engine_log.hpp"

namespace kest::rtc::bridge {

// Uses the system clock, so values can be compared with other clocks set to real time but may jump
// when the clock is adjusted.
std::int64_t wall_clock_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

template <typename Key>
std::optional<FrameMetadata> TrailerStore<Key>::take(Key key) {
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  FrameMetadata record = std::move(it->second);
  records_.erase(it);
  // The key must leave the queue too. If it stayed and the same key were put again, the queue
  // would hold it twice, and eviction at the old position would remove the newer record. The
  // search is linear but bounded by the store limit.
  if (auto queued = std::find(keys_.begin(), keys_.end(), key); queued != keys_.end()) keys_.erase(queued);
  return record;
}

// Erases each dropped record together with its queue entry, so the map and the eviction order stay
// in step.
template <typename Key>
void TrailerStore<Key>::keep_only_ssrc(std::uint32_t ssrc) {
  std::erase_if(keys_, [&](Key key) {
    auto it = records_.find(key);
    if (it == records_.end() || it->second.ssrc == ssrc) return false;
    records_.erase(it);
    return true;
  });
}

// The template bodies above are visible only in this source file, so each key type in use needs an
// instantiation here: 64-bit presentation timestamps and 32-bit RTP timestamps.
template class TrailerStore<std::uint64_t>;
template class TrailerStore<std::uint32_t>;

void PacketTrailerTransformer::ObserverSlot::set(TimingObserver observer) {
  std::shared_ptr<const TimingObserver> replaced;
  {
    std::lock_guard lock(mutex_);
    // The move leaves observer_ null, so an empty `observer` simply clears the slot.
    replaced = std::move(observer_);
    if (observer) observer_ = std::make_shared<const TimingObserver>(std::move(observer));
    present_.store(observer_ != nullptr);
  }
  // The old observer goes outside the lock, once in-flight reports are done.
}

void PacketTrailerTransformer::ObserverSlot::report(std::uint32_t stage, std::uint64_t user_timestamp,
                                                    std::uint32_t frame_id) {
  // A check without the lock keeps the usual case of no observer cheap.
  if (!present_.load()) return;
  std::shared_ptr<const TimingObserver> observer;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the observer alive through the call below even if set replaces it meanwhile.
    // A replaced observer may therefore still get a report that had already begun.
    observer = observer_;
  }
  // The slot may have been cleared between the flag check and the lock.
  if (!observer) return;
  const FrameTiming timing{stage, wall_clock_us(), user_timestamp, frame_id};
  (*observer)(timing);  // the typed side guards its own work
}

void PacketTrailerTransformer::store_frame_metadata(std::uint64_t presentation_timestamp_us,
                                                    std::uint64_t user_timestamp, std::uint32_t frame_id,
                                                    std::vector<std::uint8_t> user_data) {
  std::lock_guard lock(send_mutex_);
  // The SSRC is stored as 0 because only the receive side sorts records by stream.
  send_store_.put(presentation_timestamp_us, FrameMetadata{user_timestamp, frame_id, std::move(user_data), 0});
}

std::optional<FrameMetadata> PacketTrailerTransformer::take_received(std::uint32_t rtp_timestamp) {
  std::lock_guard lock(receive_mutex_);
  return receive_store_.take(rtp_timestamp);
}

// last_ssrc_ of 0 means no record has come yet. If records came from SSRC 111 and one now comes
// from 222, all of 111's are dropped before the new one is filed.
void PacketTrailerTransformer::store_received(std::uint32_t rtp_timestamp, FrameMetadata record) {
  std::lock_guard lock(receive_mutex_);
  // A new stream (simulcast layer switch) makes the other stream's records stale.
  if (last_ssrc_ != 0 && last_ssrc_ != record.ssrc) receive_store_.keep_only_ssrc(record.ssrc);
  last_ssrc_ = record.ssrc;
  receive_store_.put(rtp_timestamp, std::move(record));
}

// Returns a shared copy, so the caller can run the callback without the lock, and an unregister in
// the meantime does not destroy it.
std::shared_ptr<engine::TransformedFrameCallback> PacketTrailerTransformer::callback_for(std::uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  if (auto it = ssrc_callbacks_.find(ssrc); it != ssrc_callbacks_.end()) return it->second;
  return default_callback_;
}

void PacketTrailerTransformer::register_transformed_frame_callback(
    std::shared_ptr<engine::TransformedFrameCallback> callback) {
  std::lock_guard lock(callback_mutex_);
  default_callback_ = std::move(callback);
}

void PacketTrailerTransformer::register_transformed_frame_sink_callback(
    std::shared_ptr<engine::TransformedFrameCallback> callback, std::uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  ssrc_callbacks_.insert_or_assign(ssrc, std::move(callback));
}

void PacketTrailerTransformer::unregister_transformed_frame_callback() {
  std::lock_guard lock(callback_mutex_);
  default_callback_.reset();
}

void PacketTrailerTransformer::unregister_transformed_frame_sink_callback(std::uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  ssrc_callbacks_.erase(ssrc);
}

// Being disabled differs by direction: a sender still looks up the record and reports timing but
// adds no trailer, while a receiver passes the frame on untouched.
void PacketTrailerTransformer::transform(std::unique_ptr<engine::TransformableFrameInterface> frame) {
  if (direction_ == TrailerDirection::Send) return transform_send(std::move(frame));
  if (enabled()) return transform_receive(std::move(frame));
  // Read before the frame is moved away, because the warning below needs both.
  const std::uint32_t ssrc = frame->get_ssrc();
  const std::uint32_t rtp_timestamp = frame->get_timestamp();
  if (auto callback = callback_for(ssrc)) return callback->on_transformed_frame(std::move(frame));
  engine_log(
      engine::LoggingSeverity::Warning,
      fmt::format("PacketTrailerTransformer::Transform (disabled) has no callback direction=recv ssrc={} rtp_ts={}",
                  ssrc, rtp_timestamp));
}

void PacketTrailerTransformer::transform_send(std::unique_ptr<engine::TransformableFrameInterface> frame) {
  const std::uint32_t ssrc = frame->get_ssrc();
  const std::uint32_t rtp_timestamp = frame->get_timestamp();
  std::optional<std::int64_t> presentation_timestamp_us;
  // A frame that is not a video frame has no presentation timestamp; it gets the default record
  // and a warning.
  if (auto* video = dynamic_cast<engine::TransformableVideoFrame*>(frame.get())) {
    presentation_timestamp_us = video->image().presentation_timestamp_us;
  }

  FrameMetadata record;
  if (presentation_timestamp_us) {
    std::lock_guard lock(send_mutex_);
    const auto key = static_cast<std::uint64_t>(*presentation_timestamp_us);
    // Copied under the lock, since the pointer leads into the store. The record is found and not
    // taken, so another encoded frame with the same timestamp gets it too; it leaves only by
    // eviction.
    if (const FrameMetadata* found = send_store_.find(key)) record = *found;
  } else {
    engine_log(
        engine::LoggingSeverity::Warning,
        fmt::format("PacketTrailerTransformer::TransformSend presentation timestamp not available ssrc={} rtp_ts={}",
                    ssrc, rtp_timestamp));
  }
  report_publish_timing(1, record.user_timestamp, record.frame_id);
  if (enabled()) {
    const auto trailer = build_trailer_payload(record.user_timestamp, record.frame_id, record.user_data);
    // An empty payload means there is nothing to attach, and the frame's data stays unchanged.
    if (!trailer.empty()) {
      const auto data = frame->get_data();
      // AV1 data is a sequence of OBUs, so the trailer goes in as one of them; for other codecs it
      // follows the last byte.
      if (is_av1_mime_type(frame->get_mime_type())) {
        frame->set_data(insert_av1_trailer_obu(data, trailer));
      } else {
        std::vector<std::uint8_t> payload(data.begin(), data.end());
        append_trailer(payload, trailer);
        frame->set_data(payload);
      }
    }
  }
  if (auto callback = callback_for(ssrc)) {
    // Reported before the hand-over and only when there is a callback, so a dropped frame shows
    // stage 1 without stage 2.
    report_publish_timing(2, record.user_timestamp, record.frame_id);
    return callback->on_transformed_frame(std::move(frame));
  }
  engine_log(
      engine::LoggingSeverity::Warning,
      fmt::format("PacketTrailerTransformer::TransformSend has no callback ssrc={} rtp_ts={}", ssrc, rtp_timestamp));
}

void PacketTrailerTransformer::transform_receive(std::unique_ptr<engine::TransformableFrameInterface> frame) {
  const std::uint32_t ssrc = frame->get_ssrc();
  const std::uint32_t rtp_timestamp = frame->get_timestamp();
  const auto data = frame->get_data();
  std::optional<FrameMetadata> found;
  if (is_av1_mime_type(frame->get_mime_type())) {
    auto extracted = extract_av1_trailer_obu(data);
    if (extracted.metadata) {
      found = std::move(extracted.metadata);
      frame->set_data(extracted.frame);
    }
  } else if (auto trailer = find_trailer(data)) {
    found = std::move(trailer->record);
    // The trailer is at the end: with 1000 bytes of data and a trailer length of 40, the first 960
    // bytes stay.
    frame->set_data(data.first(data.size() - trailer->length));
  }
  FrameMetadata record;
  if (found) {
    // Must be set before store_received, which compares it with the last stream's SSRC.
    found->ssrc = ssrc;
    record = *found;
    // Filed before the frame is handed on, so the record is there when the decoded frame is asked
    // about. `record` is a copy for the reports below, as this call moves the original.
    store_received(rtp_timestamp, std::move(*found));
  }
  report_subscribe_timing(0, record.user_timestamp, record.frame_id);
  if (auto callback = callback_for(ssrc)) {
    report_subscribe_timing(1, record.user_timestamp, record.frame_id);
    return callback->on_transformed_frame(std::move(frame));
  }
  engine_log(
      engine::LoggingSeverity::Warning,
      fmt::format("PacketTrailerTransformer::TransformReceive has no callback ssrc={} rtp_ts={}", ssrc, rtp_timestamp));
}

std::size_t PacketTrailerTransformer::send_store_size() const {
  std::lock_guard lock(send_mutex_);
  return send_store_.size();
}

std::size_t PacketTrailerTransformer::receive_store_size() const {
  std::lock_guard lock(receive_mutex_);
  return receive_store_.size();
}

}  // namespace kest::rtc::bridge
