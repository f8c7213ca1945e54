#include "rtc/video_stream.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"
#include "rtc/lasting_executor.hpp"

namespace kest::rtc {

namespace asio = boost::asio;

// Shared by the stream and its sink. Locks are never held together: the
// queue's, the wake-up signal's own, and the track's (around the engine's
// sink registration).
struct NativeVideoStream::Queue {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  Queue(std::size_t capacity, const asio::any_io_executor& executor) : capacity(capacity), signal(executor, 1) {}

  // Stores a frame; answers how many unread frames it pushed out.
  int store(VideoFrame frame) {
    std::lock_guard lock(mutex);
    int dropped = 0;
    if (capacity > 0 && frames.size() >= capacity) {
      frames.pop_front();
      dropped = 1;
    }
    frames.push_back(std::move(frame));
    return dropped;
  }

  std::optional<VideoFrame> take() {
    std::lock_guard lock(mutex);
    if (frames.empty()) return std::nullopt;
    VideoFrame frame = std::move(frames.front());
    frames.pop_front();
    return frame;
  }

  bool ready() {
    std::lock_guard lock(mutex);
    return !frames.empty();
  }

  void clear() {
    std::deque<VideoFrame> gone;
    std::lock_guard lock(mutex);
    gone.swap(frames);
  }

  // A ring that overflows is worth a warning; the newest-frame slot
  // replacing a frame not read yet is how it works.
  void count_drop() {
    const std::uint64_t total = dropped.fetch_add(1) + 1;
    if (capacity > 1 && (total == 1 || total % 100 == 0)) {
      log::warn("libwebrtc::imp::video_stream", "native video stream queue overflow; dropped {} queued frames", total);
    }
  }

  // Wakes the reader; a signal that finds nobody waiting is kept for the
  // next wait, and more signals than one are never needed. The flag spares
  // the channel's lock on every frame while one signal is still unread.
  void wake() {
    if (signal_pending.load() || signal_pending.exchange(true)) return;
    signal.try_send(boost::system::error_code());
  }
  // The reader, woken: later frames must signal again. Called before the
  // reader looks at the queue, so a frame stored after it is never missed.
  void woken() { signal_pending.store(false); }

  const std::size_t capacity;  // 0: unbounded
  std::mutex mutex;
  std::deque<VideoFrame> frames;  // guarded by mutex
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> signal_pending{false};
  Signal signal;
};

class NativeVideoStream::Sink final : public bridge::VideoSinkWrapper {
 public:
  Sink(std::shared_ptr<Queue> queue, std::optional<PacketTrailerHandler> trailer)
      : queue_(std::move(queue)), trailer_(std::move(trailer)) {}

  void on_frame(const engine::VideoFrame& frame) override {
    guarded("rtc_sys::video_track::ffi::VideoSinkWrapper::on_frame", [&] {
      VideoFrame typed = from_engine_frame(frame, trailer_ ? trailer_->handle().get() : nullptr);
      if (queue_->closed) return;
      if (queue_->store(std::move(typed)) > 0) queue_->count_drop();
      queue_->wake();
    });
  }
  void on_discarded_frame() override {}
  void on_constraints_changed(bridge::VideoTrackSourceConstraints) override {}

 private:
  std::shared_ptr<Queue> queue_;
  const std::optional<PacketTrailerHandler> trailer_;
};

NativeVideoStream::NativeVideoStream(const RtcVideoTrack& track, std::optional<std::size_t> queue_size)
    : track_(track.handle()), queue_(std::make_shared<Queue>(queue_size.value_or(0), lasting_executor())) {
  sink_ = std::make_shared<bridge::NativeVideoSink>(std::make_unique<Sink>(queue_, track.packet_trailer_handler()));
  take(track_).add_sink(sink_);
}

NativeVideoStream::~NativeVideoStream() { close(); }

asio::awaitable<std::optional<VideoFrame>> NativeVideoStream::next() {
  const auto queue = queue_;
  for (;;) {
    if (auto frame = queue->take()) co_return frame;
    if (queue->closed) co_return std::nullopt;
    co_await queue->signal.async_receive(asio::as_tuple(asio::use_awaitable));
    queue->woken();
  }
}

std::optional<VideoFrame> NativeVideoStream::try_next() { return queue_->take(); }

void NativeVideoStream::close() {
  if (queue_->closed.exchange(true)) return;
  take(track_).remove_sink(sink_);
  queue_->wake();
  queue_->clear();
}

std::uint64_t NativeVideoStream::dropped_frames() const { return queue_->dropped.load(); }

}  // namespace kest::rtc
