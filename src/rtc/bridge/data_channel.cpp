/*
 * Adapts an engine data channel to the typed side: options are converted on the way in, and events
 * pass through a native observer to the wrapper it owns. The engine is given a raw pointer to that
 * observer, so the channel object keeps it alive until the engine has been told to drop it.
 */
#include "rtc/bridge/data_channel.hpp"

namespace kest::rtc::bridge {

class DataChannel::NativeObserver final : public engine::DataChannelObserver {
 public:
  NativeObserver(engine::DataChannel& channel, std::unique_ptr<DataChannelObserverWrapper> wrapper)
      : channel_(channel), wrapper_(std::move(wrapper)) {}

  // The event carries no state, so it is read from the channel at the time of the call.
  void on_state_change() override { wrapper_->on_state_change(static_cast<std::int32_t>(channel_.state())); }
  void on_message(const engine::DataBuffer& buffer) override { wrapper_->on_message(buffer.data, buffer.binary); }
  void on_buffered_amount_change(uint64_t sent) override { wrapper_->on_buffered_amount_change(sent); }

 private:
  engine::DataChannel& channel_;
  std::unique_ptr<DataChannelObserverWrapper> wrapper_;
};

engine::DataChannelInit to_native_data_channel_init(const DataChannelInit& init) {
  engine::DataChannelInit native;
  native.ordered = init.ordered;
  // Any negative limit leaves the engine's default in place, while 0 is passed on as a real limit.
  if (init.max_retransmit_time >= 0) native.max_retransmit_time = init.max_retransmit_time;
  if (init.max_retransmits >= 0) native.max_retransmits = init.max_retransmits;
  native.protocol = init.protocol;
  native.negotiated = init.negotiated;
  native.id = init.id;
  return native;
}

DataChannel::DataChannel(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<engine::DataChannel> channel)
    : runtime_(std::move(runtime)), channel_(std::move(channel)) {}

DataChannel::~DataChannel() { unregister_observer(); }

void DataChannel::register_observer(std::unique_ptr<DataChannelObserverWrapper> observer) {
  auto native = std::make_unique<NativeObserver>(*channel_, std::move(observer));
  // Declared before the lock so that it is destroyed after the unlock: the old wrapper's
  // destructor then runs without the mutex held.
  std::unique_ptr<NativeObserver> previous;
  std::lock_guard lock(mutex_);
  // The engine no longer calls the previous observer once the new one is in.
  channel_->register_observer(native.get());
  previous = std::move(observer_);
  observer_ = std::move(native);
}

void DataChannel::unregister_observer() {
  std::lock_guard lock(mutex_);
  // Makes repeated calls harmless, including the destructor's after an explicit unregister.
  if (!observer_) return;
  channel_->unregister_observer();
  observer_.reset();
}

bool DataChannel::send(std::span<const std::uint8_t> data, bool binary) {
  return channel_->send(engine::DataBuffer{{data.begin(), data.end()}, binary});
}

}  // namespace kest::rtc::bridge
