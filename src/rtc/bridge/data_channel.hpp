#pragma once
// Bridge data channels: a channel of a peer connection (made by it, or opened
// by the remote side) with the typed side's observer. Observer calls come on
// the engine's signaling thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "engine/data_channel.hpp"

namespace kest::rtc::bridge {

class RtcRuntime;

// The typed side's receiver of a channel's events. A message's bytes are
// lent for the call only.
class DataChannelObserverWrapper {
 public:
  virtual ~DataChannelObserverWrapper() = default;
  virtual void on_state_change(std::int32_t state) = 0;
  virtual void on_message(std::span<const std::uint8_t> data, bool binary) = 0;
  virtual void on_buffered_amount_change(std::uint64_t sent_data_size) = 0;
};

// Data-channel options as the typed side gives them; -1 leaves a limit unset.
struct DataChannelInit {
  bool ordered = true;
  std::int32_t max_retransmit_time = -1;
  std::int32_t max_retransmits = -1;
  std::string protocol;
  bool negotiated = false;
  std::int32_t id = -1;
};

engine::DataChannelInit to_native_data_channel_init(const DataChannelInit& init);

class DataChannel {
 public:
  static constexpr const char* type_name = "DataChannel";

  DataChannel(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<engine::DataChannel> channel);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  // Replaces the observer; messages that came before the first one are kept for it.
  void register_observer(std::unique_ptr<DataChannelObserverWrapper> observer);
  void unregister_observer();

  std::string label() const { return channel_->label(); }
  std::int32_t id() const { return channel_->id(); }
  // 0 connecting, 1 open, 2 closing, 3 closed.
  std::int32_t state() const { return static_cast<std::int32_t>(channel_->state()); }
  std::uint64_t buffered_amount() const { return channel_->buffered_amount(); }
  // False when the channel is not open or the message cannot be queued.
  bool send(std::span<const std::uint8_t> data, bool binary);
  void close() { channel_->close(); }

 private:
  class NativeObserver;

  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<engine::DataChannel> channel_;
  std::mutex mutex_;
  std::unique_ptr<NativeObserver> observer_;
};

}  // namespace kest::rtc::bridge
