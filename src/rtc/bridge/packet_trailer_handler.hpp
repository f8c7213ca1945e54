#pragma once
// The handle that a sender or receiver's packet-trailer support is reached
// through: the transformer plus what the last receive lookup found.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rtp_transceiver.hpp"
#include "rtc/bridge/trailer_transformer.hpp"

namespace kest::rtc::bridge {

class PacketTrailerHandler {
 public:
  static constexpr const char* type_name = "PacketTrailerHandler";
  static constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};

  explicit PacketTrailerHandler(TrailerDirection direction)
      : transformer_(std::make_shared<PacketTrailerTransformer>(direction)) {}

  // A send transformer installed between the sender's encoder and packetizer.
  static std::shared_ptr<PacketTrailerHandler> for_sender(std::shared_ptr<engine::RtpSender> sender) {
    auto handler = std::make_shared<PacketTrailerHandler>(TrailerDirection::Send);
    sender->set_frame_transformer(handler->transformer_);
    handler->sender_ = std::move(sender);
    return handler;
  }
  // A receive transformer installed between the receiver's depacketizer and decoder.
  static std::shared_ptr<PacketTrailerHandler> for_receiver(std::shared_ptr<engine::RtpReceiver> receiver) {
    auto handler = std::make_shared<PacketTrailerHandler>(TrailerDirection::Receive);
    receiver->set_frame_transformer(handler->transformer_);
    handler->receiver_ = std::move(receiver);
    return handler;
  }

  void set_enabled(bool enabled) { transformer_->set_enabled(enabled); }
  void store_frame_metadata(std::uint64_t presentation_timestamp_us, std::uint64_t user_timestamp,
                            std::uint32_t frame_id, std::vector<std::uint8_t> user_data) {
    transformer_->store_frame_metadata(presentation_timestamp_us, user_timestamp, frame_id, std::move(user_data));
  }
  void report_publish_timing(std::uint32_t stage, std::uint64_t user_timestamp, std::uint32_t frame_id) {
    transformer_->report_publish_timing(stage, user_timestamp, frame_id);
  }
  void report_subscribe_timing(std::uint32_t stage, std::uint64_t user_timestamp, std::uint32_t frame_id) {
    transformer_->report_subscribe_timing(stage, user_timestamp, frame_id);
  }
  void set_publish_timing_observer(TimingObserver observer) { transformer_->set_publish_observer(std::move(observer)); }
  void clear_publish_timing_observer() { transformer_->clear_publish_observer(); }
  void set_subscribe_timing_observer(TimingObserver observer) {
    transformer_->set_subscribe_observer(std::move(observer));
  }
  void clear_subscribe_timing_observer() { transformer_->clear_subscribe_observer(); }

  // The user timestamp of the frame's record (which leaves the store), or
  // kNoRecord; a found record's other values are kept for the reads below.
  // One caller thread at a time (the video stream's sink thread).
  std::uint64_t lookup_frame_metadata(std::uint32_t rtp_timestamp) {
    auto record = transformer_->take_received(rtp_timestamp);
    if (!record) return kNoRecord;
    last_frame_id_ = record->frame_id;
    last_ssrc_ = record->ssrc;
    last_user_data_ = std::move(record->user_data);
    return record->user_timestamp;
  }
  std::uint32_t last_frame_id() const { return last_frame_id_; }
  std::vector<std::uint8_t> last_user_data() const { return last_user_data_; }

  std::shared_ptr<PacketTrailerTransformer> frame_transformer() const { return transformer_; }

 private:
  std::shared_ptr<PacketTrailerTransformer> transformer_;
  std::shared_ptr<engine::RtpSender> sender_;
  std::shared_ptr<engine::RtpReceiver> receiver_;
  std::uint32_t last_frame_id_ = 0;
  std::uint32_t last_ssrc_ = 0;
  std::vector<std::uint8_t> last_user_data_;
};

}  // namespace kest::rtc::bridge
