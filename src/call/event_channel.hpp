#pragma once
// The channel that carries one call's events to the meeting view. It is
// bounded so that a flood of data messages while the UI thread lags cannot
// grow memory without end: past the capacity the oldest data event is
// dropped and counted; every other event is kept whatever the count.
//
// The sender lives in the call's tasks (any thread); the receiver on the UI
// thread, which learns of new events through a waker instead of waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "call/call_event.hpp"

namespace kest::call {

namespace detail {
struct ChannelState;
}

class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  EventSender(EventSender&&) = default;
  EventSender& operator=(EventSender&&) noexcept;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  // Closes the channel: the receiver sees its end after the last queued event.
  ~EventSender();

  // Never waits. False when the receiver is gone (the event is dropped).
  bool send(CallEvent event);

 private:
  void close();
  std::shared_ptr<detail::ChannelState> state_;
};

class EventReceiver {
 public:
  // A receiver of no channel: closed, never an event.
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  EventReceiver(EventReceiver&&) = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  // Later sends report the receiver gone.
  ~EventReceiver();

  // The oldest queued event, without waiting; none when the queue is empty.
  std::optional<CallEvent> try_receive();
  // Waits up to `within` for an event; none on timeout or at the end.
  std::optional<CallEvent> receive(std::chrono::milliseconds within);
  // True once the sender is gone and every event has been taken.
  bool closed() const;
  // Data events dropped so far because the receiver fell behind.
  std::uint64_t dropped() const;
  // `wake` runs on the sending thread each time the queue gains an event
  // after being empty, and when the channel closes; at once when events wait
  // already. It should only schedule a drain (try_receive until none).
  void set_waker(std::function<void()> wake);

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

inline constexpr std::size_t default_event_capacity = 4096;

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity = default_event_capacity);

}  // namespace kest::call
