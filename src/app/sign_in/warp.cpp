/*
 * Draws a tunnel animation on the processor and hands its pictures to another thread. `spawn`
 * creates the slot, the stop flag and the start time, then detaches a thread that loops in `run`.
 * Each turn works out t from the clock, has `render_frame` split the picture into bands of rows
 * that `shade_rows` fills in parallel, and puts the result in the slot. A pixel depends only on
 * its position, t and the accent colour, so the bands share no changing state and need no lock.
 * The slot and the flag are shared pointers, so either side may finish first.
 */
#include "app/sign_in/warp.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>

namespace kest::sign_in::warp {
namespace {

constexpr float two_pi = 2 * std::numbers::pi_v<float>;
constexpr Rgb tile_lift = {0.055f, 0.063f, 0.074f};

float mix(float a, float b, float k) { return a + (b - a) * k; }
// Built on floor rather than on truncation, so negative input also lands in [0, 1): -0.25 gives
// 0.75. Half of the tunnel has negative angles and depends on this.
float fract(float v) { return v - std::floor(v); }

std::uint8_t channel_byte(float value) {
  const float scaled = std::clamp(std::clamp(value, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(scaled);  // truncated, not rounded
}

}  // namespace

// ---- FrameSlot ----

void FrameSlot::put(WarpFrame frame) {
  std::optional<WarpFrame> replaced;  // freed after the lock is released
  {
    std::lock_guard guard(lock_);
    replaced = std::exchange(frame_, std::move(frame));
  }
  // Counted only after the frame is stored. The release here pairs with the acquire in
  // `generation`, so a reader that sees the new count also sees the put behind it.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<WarpFrame> FrameSlot::take() {
  std::lock_guard guard(lock_);
  // A moved-from optional still holds a value, so the exchange with nullopt is what makes a second
  // take return nothing.
  return std::exchange(frame_, std::nullopt);
}

// ---- arithmetic ----

float smooth_step(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// For example t = 1.55 gives 0.5, and from t = 1.8 on the value stays at 1.
float closing(float t) { return t > 1.3f ? std::min((t - 1.3f) * 2.0f, 1.0f) : 0.0f; }

namespace {

// One channel of the tunnel's colour for a point at distance `distance` from
// the centre (at least 0.001) and angle `angle`. The three samples of a
// pixel lie on one ray, so they share the angle and scale the distance.
float sample_channel(float distance, float angle, float z, const Rgb& colour, int channel) {
  // Depth is the inverse of the distance, so points near the centre lie far down the tunnel; the
  // 0.001 minimum caps it at 300.
  const float depth = 0.3f / distance;
  // Fog is 1 (clear) up to depth 3.5 and 0 from depth 9 on, which is everything closer to the
  // centre than about 0.033.
  const float fog = 1.0f - smooth_step((depth - 3.5f) / 5.5f);
  if (fog <= 0.0f) return far_colour[channel];  // lost in the far colour: skip the tile

  const float around = angle / two_pi * 16.0f;
  // Wraps the column into 0 to 15: floor -1 becomes 15. Angles of π and -π give 8 and -8, which
  // both end as column 8, so no seam shows where atan2 jumps.
  const float column = std::fmod(std::fmod(std::floor(around), 16.0f) + 16.0f, 16.0f);
  const float fx = fract(around) - 0.5f;
  // As z grows, a given ring is found at a smaller depth, that is further from the centre, which
  // makes the tiles fly towards the viewer.
  const float along = (depth + z) * 2.4f;
  const float ring = std::floor(along);
  const float fy = fract(along) - 0.5f;

  // A pseudo-random value fixed by column and ring, so a tile stays lit or unlit from frame to
  // frame while it moves.
  const float hash = fract(std::sin(column * 127.1f + ring * 311.7f) * 43758.547f);
  const float lit = hash >= 0.4f ? 1.0f : 0.0f;

  // A rounded box with half sizes 0.42 across and 0.36 along, corners 0.1.
  const float qx = std::abs(fx) - 0.42f + 0.1f;
  const float qy = std::abs(fy) - 0.36f + 0.1f;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  // Signed distance to the box's border: negative inside, 0 on it, positive outside. At the tile's
  // centre qx is -0.32 and qy is -0.26, which gives -0.36.
  const float edge = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - 0.1f;

  const float fill = 1.0f - smooth_step((edge + 0.015f) / 0.03f);
  const float outline = 1.0f - smooth_step(std::abs(edge) / 0.024f);
  float person = 0.0f;
  // The figure is drawn on lit tiles only. Its shoulders are a flattened ellipse reaching below
  // the tile, and the factor `fill` cuts them off at the border.
  if (lit > 0.0f && fill > 0.0f) {
    const float head_y = fy - 0.06f;
    const float head = 1.0f - smooth_step((std::sqrt(fx * fx + head_y * head_y) - 0.1f + 0.012f) / 0.024f);
    const float shoulders_y = (fy + 0.32f) * 1.6f;
    const float shoulders =
        1.0f - smooth_step((std::sqrt(fx * fx + shoulders_y * shoulders_y) - 0.24f + 0.012f) / 0.024f);
    person = std::max(head, shoulders) * fill * lit;
  }

  const float brightness = 0.45f + 0.55f * lit;
  const float far = far_colour[channel];
  const float tile = far + tile_lift[channel] * brightness;
  // Painted from the inside out: tile over far colour, then figure, then outline, the last two in
  // the accent. Fog goes on afterwards so that it dims all of them alike.
  const float drawn = mix(mix(mix(far, tile, fill), colour[channel], person), colour[channel], outline);
  return mix(far, drawn, fog);
}

}  // namespace

Rgb sample(float x, float y, float z, const Rgb& colour) {
  const float distance = std::max(std::sqrt(x * x + y * y), 0.001f);
  const float angle = std::atan2(y, x);
  return {sample_channel(distance, angle, z, colour, 0), sample_channel(distance, angle, z, colour, 1),
          sample_channel(distance, angle, z, colour, 2)};
}

unsigned band_count(unsigned processors) { return processors == 0 ? 4 : std::min(processors, 8u); }

// Rounds up so that the bands cover every row: 10 rows in 4 bands give 3, 3, 3 and 1. `bands` must
// not be 0.
std::uint32_t rows_per_band(std::uint32_t height, unsigned bands) { return (height + bands - 1) / bands; }

void shade_rows(std::span<std::uint8_t> band_bytes, std::uint32_t band, std::uint32_t band_rows, std::uint32_t width,
                std::uint32_t height, float t, float closing_value, const Rgb& colour) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float angle = 0.16f * t * t;
  const float cos_a = std::cos(angle), sin_a = std::sin(angle);
  const float z = 0.5f * t * t * t + 0.6f * t;
  const float split = 0.03f * closing_value + 0.008f * t + 0.004f;
  const float opening = 0.11f * t + 0.05f;
  const std::size_t pixels = band_bytes.size() / 4;
  for (std::size_t v = 0; v < pixels; ++v) {
    const std::uint32_t x = static_cast<std::uint32_t>(v % width);
    const std::uint32_t row = band * band_rows + static_cast<std::uint32_t>(v / width);
    const std::uint32_t y = height - 1 - row;  // y grows upwards
    // Both axes are divided by the height, so circles stay round in any aspect ratio; y spans
    // about -0.5 to 0.5 and x widens with the picture.
    const float px = (static_cast<float>(x) + 0.5f - w / 2.0f) / h;
    const float py = (static_cast<float>(y) + 0.5f - h / 2.0f) / h;
    const float rx = px * cos_a + py * sin_a;
    const float ry = py * cos_a - px * sin_a;

    const float r = std::sqrt(rx * rx + ry * ry);
    // With a closing value of 0 the formula alone would still give 0.5 at r = 0, so the disc is
    // held at 0 until closing has begun.
    const float closing_fill =
        closing_value > 0.001f ? 1.0f - smooth_step((r - 1.4f * closing_value + 0.04f) / 0.08f) : 0.0f;
    const float opening_fill = 1.0f - smooth_step((r - opening + 0.02f) / 0.04f);
    const float m = std::max(closing_fill, opening_fill);

    std::uint8_t* pixel = band_bytes.data() + v * 4;
    if (m >= 1.0f) {  // all accent: the tunnel is not looked at
      pixel[0] = channel_byte(colour[2]);
      pixel[1] = channel_byte(colour[1]);
      pixel[2] = channel_byte(colour[0]);
      continue;
    }
    // Red a little outward, blue a little inward along the same ray.
    const float angle = std::atan2(ry, rx);
    // This `angle` is the point's own and hides the frame's rotation angle. The 0.001 minimum is
    // what `sample_channel` requires of its distance.
    const float red = sample_channel(std::max((1.0f + split) * r, 0.001f), angle, z, colour, 0);
    const float green = sample_channel(std::max(r, 0.001f), angle, z, colour, 1);
    const float blue = sample_channel(std::max((1.0f - split) * r, 0.001f), angle, z, colour, 2);
    pixel[0] = channel_byte(mix(blue, colour[2], m));
    pixel[1] = channel_byte(mix(green, colour[1], m));
    pixel[2] = channel_byte(mix(red, colour[0], m));
  }
}

std::optional<WarpFrame> render_frame(std::uint32_t width, std::uint32_t height, float t, const Rgb& colour,
                                      unsigned bands) {
  // The fill of 255 supplies the alpha bytes, since `shade_rows` writes only the other three.
  // Widening to size_t first keeps the product from wrapping at 32 bits.
  WarpFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height};
  const float closing_value = closing(t);
  const std::uint32_t band_rows = rows_per_band(height, bands);
  const std::size_t band_bytes = std::size_t{band_rows} * width * 4;
  const std::span<std::uint8_t> all(frame.pixels);
  auto band_of = [&](std::uint32_t band) {
    const std::size_t begin = band * band_bytes;
    return all.subspan(begin, std::min(band_bytes, all.size() - begin));
  };
  // Rounding up the rows can leave fewer bands than asked for: 9 rows in 8 bands make 2 rows each
  // and only 5 bands. Starting all 8 would make `band_of` begin past the end of the buffer.
  const std::uint32_t used =
      band_bytes == 0 ? 0 : static_cast<std::uint32_t>((all.size() + band_bytes - 1) / band_bytes);
  if (used <= 1) {
    if (used == 1) shade_rows(band_of(0), 0, band_rows, width, height, t, closing_value, colour);
    return frame;
  }
  // Declared after everything the workers refer to, so that on every way out they are joined
  // before the pixels are destroyed.
  std::vector<std::jthread> workers;
  workers.reserve(used);
  try {
    for (std::uint32_t band = 0; band < used; ++band) {
      // `band` is captured by value because the loop changes it while the workers run.
      workers.emplace_back(
          [&, band] { shade_rows(band_of(band), band, band_rows, width, height, t, closing_value, colour); });
    }
  } catch (const std::system_error&) {
    return std::nullopt;  // the started workers are joined as `workers` goes
  }
  // The join has to come before the return, or the frame would be handed over while workers still
  // write to it.
  workers.clear();  // joins them all
  return frame;
}

// ---- the thread ----

void run(const Params& params, const WarpClock& clock) {
  const unsigned bands = band_count(params.processors);
  for (;;) {
    if (params.stop->load(std::memory_order_acquire)) return;
    // Time comes from the clock, not from a frame count, so slow rendering lowers the frame rate
    // but does not stretch the animation.
    const float t = seconds_since(params.start, clock.now());
    if (t > lifetime) return;
    const WarpClock::time_point frame_start = clock.now();
    std::optional<WarpFrame> frame;
    try {
      frame = render_frame(params.width, params.height, t, params.colour, bands);
    } catch (const std::bad_alloc&) {
      return;  // no memory for the picture: the animation ends without it
    }
    if (!frame) return;
    params.frames->put(std::move(*frame));
    const auto elapsed = clock.now() - frame_start;
    // A frame that took 5 ms is followed by an 11 ms sleep; one that took longer than the period
    // is followed by the next at once. A stop set meanwhile is noticed at the top of the loop.
    if (elapsed <= frame_period) clock.sleep_for(frame_period - elapsed);
  }
}

Started spawn(std::uint32_t width, std::uint32_t height, Rgb colour, std::shared_ptr<const WarpClock> clock) {
  // The caller receives the same start time that the thread counts from, so both can derive the
  // same t.
  Started started{std::make_shared<FrameSlot>(), std::make_shared<StopFlag>(false), clock->now()};
  Params params{.start = started.started,
                .stop = started.stop,
                .frames = started.frames,
                .width = std::max(width, 2u),
                .height = std::max(height, 2u),
                .colour = colour,
                .processors = std::thread::hardware_concurrency()};
  try {
    // The thread owns its parameters and its share of the clock, because nobody joins it and it
    // may outlast the caller.
    std::thread([params = std::move(params), clock = std::move(clock)] {
      pthread_setname_np(pthread_self(), "kest-warp");
      run(params, *clock);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: no frame ever arrives, and the page's timeline runs on.
  }
  return started;
}

}  // namespace kest::sign_in::warp
