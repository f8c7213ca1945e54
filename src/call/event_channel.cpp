/*
 * Both ends of a channel hang on one shared, mutex-guarded state, so either can go away before the
 * other. A send makes room, appends, then signals the condition variable and, when the queue was
 * empty, runs the waker; the receiver takes from the front, by polling or by a timed wait. Each
 * end leaves a flag behind when it goes, which is how the other learns of it. Wakers run after the
 * mutex is released, because one that drained the queue at once would lock it again.
 */
#include "call/event_channel.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log/log.hpp"

namespace kest::call {

namespace detail {

struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<CallEvent> queue;
  std::function<void()> wake;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_unlogged = 0;
  std::optional<std::chrono::steady_clock::time_point> last_drop_log;
};

}  // namespace detail

namespace {

constexpr std::string_view event_channel_log_target = "kest_core::call";
// A lagging window drops thousands a second; one line per interval says so.
constexpr auto drop_log_interval = std::chrono::seconds(5);

bool is_data(const CallEvent& event) { return std::holds_alternative<CallEvent::Data>(event.value); }

// Makes room for one event in a full queue; false when the new event itself
// is the oldest data event, so it is the one dropped.
bool make_room(detail::ChannelState& state, const CallEvent& incoming) {
  if (state.queue.size() < state.capacity) return true;
  // With capacity 3, a queue of [MetaChanged, Data 1, Data 2] loses Data 1 and the order of the
  // rest stays. If the queue holds no data event, an incoming data event is refused, while any
  // other event is let in and the queue grows to 4.
  auto oldest = std::ranges::find_if(state.queue, is_data);
  const bool drop_queued = oldest != state.queue.end();
  const bool drop_incoming = !drop_queued && is_data(incoming);
  if (drop_queued) state.queue.erase(oldest);
  if (drop_queued || drop_incoming) {
    ++state.dropped;
    ++state.dropped_unlogged;
  }
  return !drop_incoming;
}

void log_drops(detail::ChannelState& state) {
  const auto now = std::chrono::steady_clock::now();
  // The first drop is logged at once. Later ones add up until a send comes at least five seconds
  // after the last line, since only send calls this, with the mutex held.
  if (state.dropped_unlogged == 0 || (state.last_drop_log && now - *state.last_drop_log < drop_log_interval)) return;
  log::warn(event_channel_log_target, "events: {} data messages dropped while the meeting window was behind",
            state.dropped_unlogged);
  state.dropped_unlogged = 0;
  state.last_drop_log = now;
}

}  // namespace

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventSender::~EventSender() { close(); }

void EventSender::close() {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
    wake = state_->wake;
  }
  state_->changed.notify_all();
  // Run even with nothing queued, or a UI thread that only drains when woken would not notice the
  // end.
  if (wake) wake();
  state_.reset();
}

bool EventSender::send(CallEvent event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    if (make_room(*state_, event)) {
      // Tested before the push: three sends ahead of a drain wake the receiver once.
      if (state_->queue.empty()) wake = state_->wake;
      state_->queue.push_back(std::move(event));
    }
    log_drops(*state_);
  }
  state_->changed.notify_one();
  if (wake) wake();
  // Also true when make_room refused the event; it tells only that the receiver is there.
  return true;
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
  state_->wake = nullptr;
}

std::optional<CallEvent> EventReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  CallEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::optional<CallEvent> EventReceiver::receive(std::chrono::milliseconds within) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // Tests the state, so a spurious wake-up goes on waiting; a closed channel still hands out its
  // queue first.
  if (!state_->changed.wait_for(lock, within, [&] { return !state_->queue.empty() || state_->sender_gone; }))
    return std::nullopt;
  if (state_->queue.empty()) return std::nullopt;
  CallEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

bool EventReceiver::closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->sender_gone && state_->queue.empty();
}

std::uint64_t EventReceiver::dropped() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void EventReceiver::set_waker(std::function<void()> wake) {
  if (!state_) return;
  bool pending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->wake = wake;
    // A channel already closed counts too, since no later send would run this waker.
    pending = !state_->queue.empty() || state_->sender_gone;
  }
  if (pending && wake) wake();
}

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState>(std::max<std::size_t>(capacity, 1));
  return {EventSender(state), EventReceiver(state)};
}

}  // namespace kest::call
