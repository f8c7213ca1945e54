/*
 * Feeds one bridge video source from two sides: capture_frame with real pictures and, if an
 * executor was given, a detached coroutine with black ones. They meet only in the captured flag,
 * which is set by the first capture and never cleared, so black pictures do not resume later. The
 * coroutine owns the bridge source but holds the state weakly, so it ends at its next tick once
 * the last copy of the typed source is gone.
 */
#include "rtc/video_source.hpp"

#include <chrono>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/fatal.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace asio = boost::asio;

namespace {

// Pushes black pictures every 100 ms (first at once; late ticks are not
// skipped) while nothing was captured and the typed source lives.
template <typename State>
asio::awaitable<void> keep_alive(std::weak_ptr<State> state, std::shared_ptr<bridge::VideoTrackSource> source,
                                 VideoResolution resolution) {
  // The lock lasts only for the check; holding it across a wait would keep the state alive and the
  // task running.
  const auto still_needed = [&] {
    auto live = state.lock();
    return live && !live->captured.load();
  };
  if (!still_needed()) co_return;
  constexpr auto limit = std::uint32_t(std::numeric_limits<std::int32_t>::max());
  if (resolution.width > limit || resolution.height > limit)
    kest::fatal("a keep-alive picture's size does not fit 32 bits");
  // One picture serves every tick; only the frame's timestamp changes.
  const auto black = I420Buffer::black(resolution.width, resolution.height);
  engine::VideoFrame frame;
  frame.buffer = black.engine_buffer();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto tick = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);
    // Asked again after the wait, since a capture may have come, or the source gone, in the
    // meantime.
    if (!still_needed()) co_return;
    frame.timestamp_us = wall_clock_micros();
    source->on_captured_frame(frame, {});
    // Counted from the planned time, not from now, so delays do not add up: after a stall until
    // 350 ms the ticks of 100, 200 and 300 run back to back.
    tick += std::chrono::milliseconds(100);
  }
}

}  // namespace

std::int64_t wall_clock_micros() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) kest::fatal("the wall clock reads before 1970");
  return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

NativeVideoSource::NativeVideoSource(VideoResolution resolution, bool is_screencast,
                                     std::optional<asio::any_io_executor> keep_alive_on)
    : handle_(std::make_shared<bridge::VideoTrackSource>(resolution, is_screencast)),
      state_(std::make_shared<State>()) {
  if (keep_alive_on) {
    asio::co_spawn(*keep_alive_on, keep_alive(std::weak_ptr<State>(state_), handle_, resolution), asio::detached);
  }
}

void NativeVideoSource::capture_frame(const VideoFrame& frame) const {
  auto engine_frame = to_engine_frame(frame);
  // Stamps the engine's copy only; the caller's frame keeps its 0.
  if (engine_frame.timestamp_us == 0) engine_frame.timestamp_us = wall_clock_micros();
  // Marked first, so the keep-alive task stops at its next tick; read before
  // written, so that later frames pay no locked write.
  if (!state_->captured.load(std::memory_order_relaxed)) state_->captured.store(true);
  take(handle_).on_captured_frame(engine_frame, to_record(frame.frame_metadata));
}

VideoResolution NativeVideoSource::video_resolution() const { return take(handle_).video_resolution(); }

void NativeVideoSource::set_packet_trailer_handler(const PacketTrailerHandler& handler) const {
  take(handle_).set_packet_trailer_handler(handler.handle());
}

}  // namespace kest::rtc
