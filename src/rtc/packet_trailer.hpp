#pragma once
// The typed handle of a sender's or receiver's packet-trailer handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc {

struct FrameTiming {
  std::uint32_t stage = 0;  // 0, 1 or 2
  std::int64_t timestamp_us = 0;
  std::uint64_t user_timestamp = 0;
  std::optional<std::uint32_t> frame_id;

  bool operator==(const FrameTiming&) const = default;
};

using FrameTimingObserver = std::shared_ptr<const std::function<void(const FrameTiming&)>>;

// A looked-up record; 0 and empty stand for absent values.
struct TrailerRecord {
  std::uint64_t user_timestamp = 0;
  std::uint32_t frame_id = 0;
  std::vector<std::uint8_t> user_data;
};

class PacketTrailerHandler {
 public:
  explicit PacketTrailerHandler(std::shared_ptr<bridge::PacketTrailerHandler> handle) : handle_(std::move(handle)) {}

  // Takes the record of a decoded frame out of the handler's store.
  std::optional<TrailerRecord> lookup_frame_metadata(std::uint32_t rtp_timestamp) const;
  // A present observer is installed, an absent one clears.
  void set_publish_timing_observer(FrameTimingObserver observer) const;
  void set_subscribe_timing_observer(FrameTimingObserver observer) const;

  const std::shared_ptr<bridge::PacketTrailerHandler>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::PacketTrailerHandler> handle_;
};

// The typed view of an engine timing record: frame id 0 is absent, stages
// above 2 read as 2.
FrameTiming typed_frame_timing(const bridge::FrameTiming& timing);

}  // namespace kest::rtc
