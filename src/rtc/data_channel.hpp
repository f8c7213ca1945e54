#pragma once
// A peer connection's message channel. Handlers run on the engine's
// signaling thread with their slot locked: two calls of one kind never
// overlap, and a handler must not set the handler of its own kind. Messages
// and state changes that find no handler are lost; nothing is replayed.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "rtc/bridge/data_channel.hpp"
#include "rtc/rtc_error.hpp"

namespace kest::rtc {

enum class DataChannelState : std::int32_t { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };

struct DataChannelInit {
  bool ordered = true;
  std::optional<std::int32_t> max_retransmit_time;  // ms
  std::optional<std::int32_t> max_retransmits;
  std::string protocol;
  bool negotiated = false;
  std::int32_t id = -1;
};

// A received message, lent for the duration of the handler's call.
struct DataBuffer {
  std::span<const std::uint8_t> data;
  bool binary = false;
};

class DataChannel {
 public:
  using StateChangeHandler = std::function<void(DataChannelState)>;
  using MessageHandler = std::function<void(const DataBuffer&)>;
  using BufferedAmountChangeHandler = std::function<void(std::uint64_t sent_data_size)>;

  // Registers the channel's observer on the bridge channel; the peer
  // connection makes its channels this way.
  explicit DataChannel(std::shared_ptr<bridge::DataChannel> handle);

  std::string label() const;
  std::int32_t id() const;
  DataChannelState state() const;
  // Copies the bytes; the engine's refusal (a channel that is not open, a
  // full buffer) is an Internal error, and the message is not kept.
  std::expected<void, RtcError> send(std::span<const std::uint8_t> data, bool binary) const;
  void close() const;

  // An empty function clears the slot; the previous handler is released.
  void on_state_change(StateChangeHandler handler) const;
  void on_message(MessageHandler handler) const;
  void on_buffered_amount_change(BufferedAmountChangeHandler handler) const;

 private:
  struct Handlers;
  class Observer;

  std::shared_ptr<bridge::DataChannel> handle_;
  std::shared_ptr<Handlers> handlers_;
};

std::string to_string(DataChannelState state);
std::string to_string(const DataChannel& channel);

}  // namespace kest::rtc
