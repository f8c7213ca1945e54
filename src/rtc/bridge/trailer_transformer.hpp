#pragma once
// The packet-trailer transformer: on a sender it appends each encoded
// frame's trailer (its record found by presentation timestamp), on a receiver
// it removes the trailer and keeps the record by RTP timestamp until the
// decoded frame asks for it; both report timing stages to optional observers.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/frame_transformer.hpp"
#include "rtc/bridge/packet_trailer.hpp"

namespace kest::rtc::bridge {

inline constexpr std::size_t kTrailerStoreLimit = 300;

enum class TrailerDirection { Send, Receive };

struct FrameTiming {
  std::uint32_t stage = 0;
  std::int64_t timestamp_us = 0;
  std::uint64_t user_timestamp = 0;
  std::uint32_t frame_id = 0;
};

// Handler objects of the typed side: publish and subscribe timing observers.
using TimingObserver = std::function<void(const FrameTiming&)>;

// A map bounded at kTrailerStoreLimit entries, oldest key evicted first.
template <typename Key>
class TrailerStore {
 public:
  // Inserts or overwrites; evicts the oldest entries first when full.
  void put(Key key, FrameMetadata record) {
    while (records_.size() >= kTrailerStoreLimit && !keys_.empty()) {
      records_.erase(keys_.front());
      keys_.pop_front();
    }
    if (!records_.contains(key)) keys_.push_back(key);
    records_.insert_or_assign(key, std::move(record));
  }
  const FrameMetadata* find(Key key) const {
    auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
  }
  std::optional<FrameMetadata> take(Key key);
  // Drops every record that came on another stream than `ssrc`.
  void keep_only_ssrc(std::uint32_t ssrc);
  std::size_t size() const { return records_.size(); }

 private:
  std::unordered_map<Key, FrameMetadata> records_;
  std::deque<Key> keys_;
};

class PacketTrailerTransformer final : public engine::FrameTransformerInterface {
 public:
  explicit PacketTrailerTransformer(TrailerDirection direction) : direction_(direction) {}

  TrailerDirection direction() const { return direction_; }
  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool enabled) { enabled_.store(enabled); }

  // Send side: the record of a captured frame, by presentation timestamp.
  void store_frame_metadata(std::uint64_t presentation_timestamp_us, std::uint64_t user_timestamp,
                            std::uint32_t frame_id, std::vector<std::uint8_t> user_data);
  // Receive side: takes the record of a decoded frame out of the store.
  std::optional<FrameMetadata> take_received(std::uint32_t rtp_timestamp);

  // Called by the engine for every encoded frame; the frame goes on to the
  // callback registered for its SSRC, else the default one, else it is dropped.
  void transform(std::unique_ptr<engine::TransformableFrameInterface> frame) override;
  void register_transformed_frame_callback(std::shared_ptr<engine::TransformedFrameCallback> callback) override;
  void register_transformed_frame_sink_callback(std::shared_ptr<engine::TransformedFrameCallback> callback,
                                                std::uint32_t ssrc) override;
  void unregister_transformed_frame_callback() override;
  void unregister_transformed_frame_sink_callback(std::uint32_t ssrc) override;

  void set_publish_observer(TimingObserver observer) { publish_.set(std::move(observer)); }
  void clear_publish_observer() { publish_.set(nullptr); }
  void set_subscribe_observer(TimingObserver observer) { subscribe_.set(std::move(observer)); }
  void clear_subscribe_observer() { subscribe_.set(nullptr); }
  // Report a stage timestamped now; nothing (not even the clock) without an observer.
  void report_publish_timing(std::uint32_t stage, std::uint64_t user_timestamp, std::uint32_t frame_id) {
    publish_.report(stage, user_timestamp, frame_id);
  }
  void report_subscribe_timing(std::uint32_t stage, std::uint64_t user_timestamp, std::uint32_t frame_id) {
    subscribe_.report(stage, user_timestamp, frame_id);
  }

  std::size_t send_store_size() const;
  std::size_t receive_store_size() const;

 private:
  class ObserverSlot {
   public:
    void set(TimingObserver observer);
    void report(std::uint32_t stage, std::uint64_t user_timestamp, std::uint32_t frame_id);

   private:
    std::atomic<bool> present_{false};
    std::mutex mutex_;
    std::shared_ptr<const TimingObserver> observer_;
  };

  void store_received(std::uint32_t rtp_timestamp, FrameMetadata record);
  void transform_send(std::unique_ptr<engine::TransformableFrameInterface> frame);
  void transform_receive(std::unique_ptr<engine::TransformableFrameInterface> frame);
  std::shared_ptr<engine::TransformedFrameCallback> callback_for(std::uint32_t ssrc);

  const TrailerDirection direction_;
  std::mutex callback_mutex_;
  std::shared_ptr<engine::TransformedFrameCallback> default_callback_;
  std::unordered_map<std::uint32_t, std::shared_ptr<engine::TransformedFrameCallback>> ssrc_callbacks_;
  std::atomic<bool> enabled_{true};
  mutable std::mutex send_mutex_;
  TrailerStore<std::uint64_t> send_store_;
  mutable std::mutex receive_mutex_;
  TrailerStore<std::uint32_t> receive_store_;
  std::uint32_t last_ssrc_ = 0;
  ObserverSlot publish_;
  ObserverSlot subscribe_;
};

// Wall-clock microseconds since 1970.
std::int64_t wall_clock_us();

}  // namespace kest::rtc::bridge
