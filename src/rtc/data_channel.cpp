/*
 * Wraps a bridge data channel in typed calls and routes its events to replaceable handlers. The
 * constructor registers an observer that shares the handler slots with the channel object, so
 * setting a handler later needs no new registration. An event enters through the observer, runs
 * under the callback guard, and is converted and delivered by its slot. Calls in the other
 * direction go straight to the bridge handle, and a null handle stops the process.
 */
#include "rtc/data_channel.hpp"

#include <array>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"
#include "rtc/handler_slot.hpp"

namespace kest::rtc {

namespace {

// Checks the range before the cast, because the names table in to_string is indexed by the
// resulting value.
DataChannelState typed_data_channel_state(std::int32_t number) {
  if (number < 0 || number > 3) kest::fatal("unknown data channel state");
  return static_cast<DataChannelState>(number);
}

}  // namespace

// Shared by the copies of one typed channel and its registered observer.
struct DataChannel::Handlers {
  HandlerSlot<DataChannelState> state_change;
  HandlerSlot<const DataBuffer&> message;
  HandlerSlot<std::uint64_t> buffered_amount_change;
};

// Holds the slots rather than the DataChannel, so events that arrive after the last typed copy is
// gone still find live slots.
class DataChannel::Observer final : public bridge::DataChannelObserverWrapper {
 public:
  explicit Observer(std::shared_ptr<Handlers> handlers) : handlers_(std::move(handlers)) {}

  void on_state_change(std::int32_t state) override {
    guarded("rtc_sys::data_channel::ffi::DataChannelObserverWrapper::on_state_change", [&] {
      // The number is converted inside the callable, so with an empty slot it is neither converted
      // nor checked.
      handlers_->state_change.deliver([&] { return std::tuple(typed_data_channel_state(state)); });
    });
  }
  void on_message(std::span<const std::uint8_t> data, bool binary) override {
    guarded("rtc_sys::data_channel::ffi::DataChannelObserverWrapper::on_message", [&] {
      // Lives outside the callable because the slot passes it on by reference; it must last until
      // the handler returns.
      const DataBuffer buffer{data, binary};
      // std::tie makes a tuple of references, so the handler sees this buffer itself and no bytes
      // are copied.
      handlers_->message.deliver([&] { return std::tie(buffer); });
    });
  }
  void on_buffered_amount_change(std::uint64_t sent_data_size) override {
    guarded("rtc_sys::data_channel::ffi::DataChannelObserverWrapper::on_buffered_amount_change", [&] {
      handlers_->buffered_amount_change.deliver([&] { return std::tuple(sent_data_size); });
    });
  }

 private:
  std::shared_ptr<Handlers> handlers_;
};

DataChannel::DataChannel(std::shared_ptr<bridge::DataChannel> handle)
    : handle_(std::move(handle)), handlers_(std::make_shared<Handlers>()) {
  // Uses the member, since the parameter has been moved from. The slots already exist here but are
  // empty, so an event that comes before a handler is set is dropped.
  take(handle_).register_observer(std::make_unique<Observer>(handlers_));
}

std::string DataChannel::label() const { return take(handle_).label(); }

std::int32_t DataChannel::id() const { return take(handle_).id(); }

DataChannelState DataChannel::state() const { return typed_data_channel_state(take(handle_).state()); }

std::expected<void, RtcError> DataChannel::send(std::span<const std::uint8_t> data, bool binary) const {
  // A false result carries no reason, so each refusal gets the same error text.
  if (!take(handle_).send(data, binary)) {
    return std::unexpected(RtcError{RtcErrorType::Internal, "the data channel refused the message"});
  }
  return {};
}

void DataChannel::close() const { take(handle_).close(); }

// Waits for a running state handler to return before swapping it; called from inside that handler
// it would lock the same mutex twice.
void DataChannel::on_state_change(StateChangeHandler handler) const { handlers_->state_change.set(std::move(handler)); }

void DataChannel::on_message(MessageHandler handler) const { handlers_->message.set(std::move(handler)); }

void DataChannel::on_buffered_amount_change(BufferedAmountChangeHandler handler) const {
  handlers_->buffered_amount_change.set(std::move(handler));
}

std::string to_string(DataChannelState state) {
  // The order must follow the enum's numbers: Closing is 2 and picks the third name.
  static constexpr std::array<const char*, 4> names = {"Connecting", "Open", "Closing", "Closed"};
  return names[static_cast<std::size_t>(state)];
}

std::string to_string(const DataChannel& channel) {
  // Doubled braces print as single ones and {:?} quotes and escapes the label, giving for example:
  // DataChannel { id: 1, label: "chat", state: Open }.
  return fmt::format("DataChannel {{ id: {}, label: {:?}, state: {} }}", channel.id(), channel.label(),
                     to_string(channel.state()));
}

}  // namespace kest::rtc
