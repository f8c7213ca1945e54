// The warp animation's arithmetic, its frame slot and its thread, timed on a
// clock that the tests move by hand.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/sign_in/warp_test_support.hpp"
#include "app/sign_in/warp.hpp"

namespace kest::sign_in::warp {
namespace {

using namespace std::chrono_literals;

using testing::FakeWarpClock;

// An accent of the palette's kind: red the largest component, blue the smallest.
constexpr Rgb accent = {0.984f, 0.757f, 0.137f};

std::array<std::uint8_t, 4> pixel_at(const WarpFrame& frame, std::uint32_t x, std::uint32_t row) {
  const std::size_t at = (std::size_t{row} * frame.width + x) * 4;
  return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2], frame.pixels[at + 3]};
}

std::array<std::uint8_t, 4> accent_bytes(const Rgb& colour) {
  auto byte = [](float c) { return static_cast<std::uint8_t>(c * 255.0f); };
  return {byte(colour[2]), byte(colour[1]), byte(colour[0]), 255};
}

TEST(Warp, SmoothStepAndClosingFollowTheirFormulas) {
  EXPECT_EQ(smooth_step(-1.0f), 0.0f);
  EXPECT_EQ(smooth_step(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(smooth_step(0.25f), 0.25f * 0.25f * 2.5f);
  EXPECT_EQ(closing(1.0f), 0.0f);
  EXPECT_EQ(closing(1.3f), 0.0f);  // exactly 1.3 s: no closing fill yet
  EXPECT_FLOAT_EQ(closing(1.55f), 0.5f);
  EXPECT_EQ(closing(2.0f), 1.0f);
}

TEST(Warp, SamplesDeepInTheTunnelAreTheFarColour) {
  // d = 0.03 gives depth 10: past the fog's end at 9.
  EXPECT_EQ(sample(0.03f, 0.0f, 0.0f, accent), far_colour);
  EXPECT_EQ(sample(0.0f, 0.0f, 0.7f, accent), far_colour);
  // Near the rim the tunnel shows tiles, not the far colour.
  EXPECT_NE(sample(0.5f, 0.3f, 0.0f, accent), far_colour);
}

TEST(Warp, ALitTileCentreIsTheLitTileColour) {
  // Find, along one column of the wall, a ring whose tile is lit and sample
  // it beside the person (fx = −0.3, fy = 0 lies inside the tile, clear of
  // head, shoulders and outline): there the tile colour shows, unfogged.
  const float radius = 0.3f / 2.0f;  // depth 2: no fog
  bool found = false;
  for (int ring = 0; ring < 64 && !found; ++ring) {
    const float column = 3.0f;
    const float h = std::sin(column * 127.1f + static_cast<float>(ring) * 311.7f) * 43758.547f;
    if (h - std::floor(h) < 0.4f) continue;
    // Angle at column + 0.2 (fx = −0.3), depth 2, travel z puts the ring's middle there.
    const float angle = (column + 0.2f) / 16.0f * 2.0f * std::numbers::pi_v<float>;
    const float z = (static_cast<float>(ring) + 0.5f) / 2.4f - 2.0f;
    const Rgb c = sample(radius * std::cos(angle), radius * std::sin(angle), z, accent);
    EXPECT_NEAR(c[0], 0.161f, 0.002f);
    EXPECT_NEAR(c[1], 0.192f, 0.002f);
    EXPECT_NEAR(c[2], 0.231f, 0.002f);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(Warp, BandsFollowTheProcessorCount) {
  struct Case {
    unsigned processors;
    std::uint32_t height;
    unsigned bands;
    std::uint32_t rows;
  };
  for (const Case c : {Case{0, 304, 4, 76}, Case{1, 304, 1, 304}, Case{3, 304, 3, 102}, Case{8, 304, 8, 38},
                       Case{64, 304, 8, 38}, Case{8, 2, 8, 1}}) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(band_count(c.processors), c.bands);
    EXPECT_EQ(rows_per_band(c.height, band_count(c.processors)), c.rows);
  }
}

TEST(Warp, FramesAreBlueGreenRedAlphaWithTheCentreInTheAccentFromTheStart) {
  for (const unsigned bands : {1u, 3u, 8u}) {
    SCOPED_TRACE(bands);
    const auto frame = render_frame(472, 304, 0.0f, accent, bands);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->pixels.size(), 472u * 304 * 4);
    // The centre: closer than 0.03 picture heights (9 px) is the pure accent.
    const auto centre = pixel_at(*frame, 236, 152);
    EXPECT_EQ(centre, accent_bytes(accent));
    EXPECT_EQ(centre[2], 250);  // red, the largest, at offset 2
    EXPECT_EQ(centre[0], 34);   // blue, the smallest, at offset 0
    EXPECT_EQ(pixel_at(*frame, 240, 148), centre);
    // The corner is tunnel wall, not accent; every alpha is 255.
    EXPECT_NE(pixel_at(*frame, 0, 0), centre);
    for (std::size_t i = 3; i < frame->pixels.size(); i += 4) ASSERT_EQ(frame->pixels[i], 255) << i;
  }
}

TEST(Warp, TheSplitIntoBandsDoesNotChangeThePicture) {
  const auto one = render_frame(120, 77, 0.9f, accent, 1);
  const auto many = render_frame(120, 77, 0.9f, accent, 8);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(one->pixels, many->pixels);
}

TEST(Warp, ChannelsAreTruncatedNotRounded) {
  // 29.99 / 255 stays below 30 after scaling: stored as 29.
  const Rgb colour = {0.5f, 0.3f, 29.99f / 255.0f};
  const auto frame = render_frame(100, 100, 0.0f, colour, 1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel_at(*frame, 50, 50)[0], 29);
}

TEST(Warp, FromOnePointEightSecondsTheWholePictureIsTheAccent) {
  const auto frame = render_frame(472, 304, 1.8f, accent, 8);
  ASSERT_TRUE(frame);
  const auto expected = accent_bytes(accent);
  for (std::uint32_t row = 0; row < frame->height; ++row) {
    for (std::uint32_t x = 0; x < frame->width; ++x) ASSERT_EQ(pixel_at(*frame, x, row), expected) << x << "," << row;
  }
  // Just before, the corners still show the tunnel.
  const auto earlier = render_frame(472, 304, 1.5f, accent, 8);
  EXPECT_NE(pixel_at(*earlier, 0, 0), expected);
}

TEST(Warp, ATwoByTwoPictureRenders) {
  const auto frame = render_frame(2, 2, 0.5f, accent, band_count(8));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels.size(), 16u);
}

TEST(Warp, TheSlotKeepsOnlyTheNewestFrameAndCountsEveryPut) {
  FrameSlot slot;
  EXPECT_EQ(slot.generation(), 0u);
  EXPECT_FALSE(slot.take());
  for (std::uint32_t width = 2; width <= 4; ++width) slot.put(WarpFrame{{}, width, 2});
  EXPECT_EQ(slot.generation(), 3u);
  const auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->width, 4u);
  EXPECT_FALSE(slot.take());
  EXPECT_EQ(slot.generation(), 3u);
}

Params params_for(const FakeWarpClock& clock) {
  return Params{.start = clock.now(),
                .stop = std::make_shared<StopFlag>(false),
                .frames = std::make_shared<FrameSlot>(),
                .width = 4,
                .height = 3,
                .colour = accent,
                .processors = 2};
}

TEST(Warp, TheLoopPacesFramesAt16MsAndEndsAfterItsLifetime) {
  FakeWarpClock clock;
  const Params params = params_for(clock);
  run(params, clock);
  // Frames at 0, 16, …, 2240 ms; the next start, 2256 ms, is past 2.25 s.
  EXPECT_EQ(params.frames->generation(), 141u);
  EXPECT_EQ(clock.sleeps(), 141);
  EXPECT_EQ(clock.now() - params.start, 2256ms);
  const auto last = params.frames->take();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width, 4u);
  EXPECT_EQ(last->height, 3u);
}

TEST(Warp, AStopBeforeTheFirstFrameProducesNothing) {
  FakeWarpClock clock;
  const Params params = params_for(clock);
  params.stop->store(true);
  run(params, clock);
  EXPECT_EQ(params.frames->generation(), 0u);
  EXPECT_FALSE(params.frames->take());
}

TEST(Warp, AStartInTheFutureCountsAsTimeZero) {
  EXPECT_EQ(seconds_since(WarpClock::time_point(5s), WarpClock::time_point(4s)), 0.0f);
  EXPECT_FLOAT_EQ(seconds_since(WarpClock::time_point(5s), WarpClock::time_point(7s + 250ms)), 2.25f);
}

using testing::warp_thread_running;

TEST(Warp, SpawnRunsANamedThreadThatEndsWhenStopped) {
  const Started started = spawn(40, 30, accent);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (started.frames->generation() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_GT(started.frames->generation(), 0u);
  EXPECT_TRUE(warp_thread_running());
  started.stop->store(true);
  while (warp_thread_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(warp_thread_running());
  const std::uint64_t at_end = started.frames->generation();
  const auto frame = started.frames->take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels.size(), 40u * 30 * 4);
  EXPECT_EQ(started.frames->generation(), at_end);
}

}  // namespace
}  // namespace kest::sign_in::warp
