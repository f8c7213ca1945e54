/*
 * Pins the bitrate, frame rate and simulcast layers chosen for a film from its output size, and
 * the cap chosen for a screen share from a flag.
 */
#include <gtest/gtest.h>

#include "call/media/publish_caps.hpp"

namespace kest::call {
namespace {

TEST(PublishCapsTest, FilmsArePublishedByTheirOutputSize) {
  const SimulcastLayer low{640, 360, {900'000, 30}};
  const SimulcastLayer mid{1280, 720, {3'000'000, 60}};
  struct Case {
    OutputSize size;
    std::uint64_t bitrate;
    std::vector<SimulcastLayer> layers;
  };
  // The bitrates match 4.8 bits a second per pixel, held between 1,500,000 and 25,000,000: 802x802
  // is 643,204 pixels, which gives 3,087,379.2, cut to 3,087,379. 640x360 would give 1,105,920 and
  // is raised to the lower bound. The square sizes 800 and 802 lie on either side of the point
  // where the second layer appears.
  const std::vector<Case> cases{
      {{1920, 1080}, 9'953'280, {low, mid}},  {{1280, 720}, 4'423'680, {low}}, {{640, 360}, 1'500'000, {}},
      {{1920, 8192}, 25'000'000, {low, mid}}, {{800, 800}, 3'072'000, {low}},  {{802, 802}, 3'087'379, {low, mid}},
      {{401, 401}, 1'500'000, {low}},         {{2, 2}, 1'500'000, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(film::picture_cap(c.size), (VideoCap{c.bitrate, 60})) << c.size.width << "x" << c.size.height;
    EXPECT_EQ(film::simulcast_layers(c.size), c.layers) << c.size.width << "x" << c.size.height;
  }
  // A 3840x2160 file is published at its output size, 1920x1080.
  EXPECT_EQ(film::picture_cap(*film::output_size({.width = 3840, .height = 2160})).max_bitrate, 9'953'280u);
}

TEST(PublishCapsTest, ScreenSharesAreCappedByTheirRate) {
  EXPECT_EQ(screen::publish_cap(true), (VideoCap{8'000'000, 60}));
  EXPECT_EQ(screen::publish_cap(false), (VideoCap{2'500'000, 15}));
}

}  // namespace
}  // namespace kest::call
