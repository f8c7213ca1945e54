// Send-side bandwidth estimation: the estimator's rules on their own, and two
// connections whose sending path runs through GStreamer's network simulator,
// limited and then lifted.
#include <gtest/gtest.h>

#include "engine/bandwidth_estimator.hpp"
#include "engine/simulated_link.hpp"

namespace kest::engine::testing {
namespace {

// The figures follow from a few rules: growth is a tenth (1000 to 1100), and a back-off goes to
// 85% of what arrived (600 to 510, 900 to 765). At 100 arriving, 85 would be too deep a cut and
// half the old rate, 500, applies; 400 would give 340, but the floor lifts it to 600.
TEST(BandwidthEstimatorTest, ReportsMoveTheTargetWithinTheBounds) {
  struct Case {
    const char* what;
    TransportFeedback feedback;
    int floor_kbps, cap_kbps, expected_kbps;
  };
  // Every case starts from 1000 kbit/s.
  const Case cases[] = {
      {"a clean report grows the rate", {1000e3, 1000e3, 0.0, 0.0}, 100, 2000, 1100},
      {"growth stops at the cap", {1000e3, 1000e3, 0.0, 0.0}, 100, 1050, 1050},
      {"some loss holds the rate at what arrived", {1000e3, 800e3, 0.05, 0.0}, 100, 2000, 800},
      {"some loss never raises the rate", {1000e3, 1200e3, 0.05, 0.0}, 100, 2000, 1000},
      {"heavy loss backs off under what arrived", {1000e3, 600e3, 0.20, 0.0}, 100, 2000, 510},
      {"one report cuts at most half", {1000e3, 100e3, 0.90, 0.0}, 100, 2000, 500},
      {"growing delay backs off without loss", {1000e3, 900e3, 0.0, 5.0}, 100, 2000, 765},
      {"the floor holds under congestion", {1000e3, 400e3, 0.30, 0.0}, 600, 2000, 600},
  };
  for (const auto& c : cases) {
    // A new estimator for each case, because a cut changes how the next report is treated.
    BandwidthEstimator estimator(1'000'000);
    EXPECT_EQ(estimator.update(c.feedback, c.floor_kbps * 1000, c.cap_kbps * 1000), c.expected_kbps * 1000)
        << c.what;
    EXPECT_EQ(estimator.target_bps(), c.expected_kbps * 1000) << c.what;
  }
}

TEST(BandwidthEstimatorTest, TheReportAfterACutHolds) {
  // It still shows the traffic sent before the cut took effect.
  BandwidthEstimator estimator(1'000'000);
  // 85% of 800 is 680. The second report alone would give 510 but is held back; the third, with
  // the same figures, takes effect.
  EXPECT_EQ(estimator.update({1000e3, 800e3, 0.30, 0.0}, 100'000, 2'000'000), 680'000);
  EXPECT_EQ(estimator.update({1000e3, 600e3, 0.30, 0.0}, 100'000, 2'000'000), 680'000);
  EXPECT_EQ(estimator.update({1000e3, 600e3, 0.30, 0.0}, 100'000, 2'000'000), 510'000);
}

TEST(BandwidthTest, TheSendingRateFollowsALimitedLinkDownAndBackUp) {
  constexpr int kLimit = SimulatedLink::kLimitKbps;
  NoiseCall call;
  ASSERT_EQ(call.start(1'500'000), std::nullopt);
  auto& rate = *call.rate;
  // The open link must first exceed 800 kbit/s, or the later drop would not show that the limit
  // caused it.
  ASSERT_TRUE(rate.wait_for(EncodedRate::Clock::now(), 1s, rate_over(800), 20s))
      << "the open link never carried over 800 kbit/s";

  call.link.limit_kbps(kLimit);
  ASSERT_TRUE(rate.wait_for(EncodedRate::Clock::now(), 2s, rate_under(kLimit), 12s))
      << "the rate stayed over the " << kLimit << " kbit/s limit";
  int frames = 0;
  // Read inside the waiter's update, as frames keep arriving; ten more than this snapshot must
  // follow.
  call.sink.waiter.update([&] { frames = call.sink.frames; });
  // Fewer and coarser under the limit, but never frozen.
  EXPECT_TRUE(call.sink.wait_frames(frames + 10, 10s)) << "frames stopped under the limit";

  // -1 removes the limit, and the same 800 kbit/s threshold as at the start then proves the
  // recovery.
  call.link.limit_kbps(-1);
  EXPECT_TRUE(rate.wait_for(EncodedRate::Clock::now(), 1s, rate_over(800), 30s))
      << "the rate did not climb back once the limit was lifted";
}

}  // namespace
}  // namespace kest::engine::testing
