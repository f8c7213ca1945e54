#pragma once
// The warp animation behind the sign-in page's hand-over: a flight down a
// tunnel of rounded video tiles, drawn on the processor by a thread named
// "kest-warp" that leaves its newest picture in a `FrameSlot` for the page.
// Knows nothing of the UI toolkit.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/sign_in/warp_clock.hpp"

namespace kest::sign_in::warp {

// Red, green, blue in [0, 1].
using Rgb = std::array<float, 3>;

// The tunnel's far colour; a lit tile is this plus (0.055, 0.063, 0.074).
inline constexpr Rgb far_colour = {0.106f, 0.129f, 0.157f};

// The animation ends on its own this long after its start (seconds).
inline constexpr float lifetime = 2.25f;
// At most one frame per this period.
inline constexpr std::chrono::milliseconds frame_period{16};

// One finished picture: rows top to bottom, each pixel blue, green, red and
// alpha (always 255).
struct WarpFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Hands the newest frame from the warp thread to the page. An untaken frame is
// replaced by the next, so at most one waits.
class FrameSlot {
 public:
  // Warp thread: replaces the content, then counts the put.
  void put(WarpFrame frame);
  // Page: moves the frame out, leaving the slot empty.
  std::optional<WarpFrame> take();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  std::mutex lock_;
  std::optional<WarpFrame> frame_;
  std::atomic<std::uint64_t> generation_{0};
};

using StopFlag = std::atomic<bool>;

// What the page keeps of a started animation.
struct Started {
  std::shared_ptr<FrameSlot> frames;
  std::shared_ptr<StopFlag> stop;
  WarpClock::time_point started;
};

// A thread's fixed parameters.
struct Params {
  WarpClock::time_point start;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<FrameSlot> frames;
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  Rgb colour{};
  unsigned processors = 0;  // as the system reports it; 0 when unknown
};

// ---- the picture's arithmetic ----

// x²·(3 − 2x) of x clamped to [0, 1].
float smooth_step(float x);
// The tunnel's colour at (x, y) and travel depth z, with the accent `colour`.
Rgb sample(float x, float y, float z, const Rgb& colour);
// The closing value s′ at time t: 0 up to 1.3 s, then 2·(t − 1.3) up to 1.
float closing(float t);

// Bands a frame is split into for `processors` (4 when 0, at most 8).
unsigned band_count(unsigned processors);
// Rows of each band but the last, which may have fewer.
std::uint32_t rows_per_band(std::uint32_t height, unsigned bands);

// Shades the pixels of band `band` (its bytes, whole rows of width × 4) at
// time t with closing value s′.
void shade_rows(std::span<std::uint8_t> band_bytes, std::uint32_t band, std::uint32_t band_rows, std::uint32_t width,
                std::uint32_t height, float t, float closing_value, const Rgb& colour);

// One whole frame at time t, split over `bands` threads (1: on the caller's
// thread). None when a worker thread could not be started.
std::optional<WarpFrame> render_frame(std::uint32_t width, std::uint32_t height, float t, const Rgb& colour,
                                      unsigned bands);

// ---- the thread ----

// The frame loop: renders and puts frames, at most one per 16 ms, until the
// stop flag is set or the lifetime has passed. Runs on the calling thread.
void run(const Params& params, const WarpClock& clock);

// Starts the detached "kest-warp" thread for a picture of width × height
// (each at least 2) in `colour`. When the thread cannot be made no frame ever
// arrives; the returned slot and flag work all the same.
Started spawn(std::uint32_t width, std::uint32_t height, Rgb colour,
              std::shared_ptr<const WarpClock> clock = WarpClock::system());

}  // namespace kest::sign_in::warp
