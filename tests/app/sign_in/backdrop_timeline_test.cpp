// The hand-over backdrop's sizes and timeline.

#include <gtest/gtest.h>

#include "app/sign_in/backdrop_timeline.hpp"

namespace kest::sign_in::backdrop {
namespace {

TEST(BackdropTimeline, ThePictureIsFourTenthsOfTheDeviceSizeAtLeastTwoByTwo) {
  struct Case {
    float width, height, scale;
    PictureSize size;
  };
  // At scale 1.5, 1180 by 760 is 1770 by 1140 device pixels, and 0.4 of that is 708 by 456. A side
  // of 3 gives 1.2 and is raised to 2; a huge one stops at the largest 32-bit value.
  for (const Case c :
       {Case{1180, 760, 1.0f, {472, 304}}, Case{1180, 760, 1.5f, {708, 456}}, Case{760, 520, 1.0f, {304, 208}},
        Case{3, 3, 1.0f, {2, 2}}, Case{0, -5, 1.0f, {2, 2}}, Case{1e12f, 10, 1.0f, {4294967295u, 4}}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(warp_picture_size(c.width, c.height, c.scale), c.size);
  }
}

TEST(BackdropTimeline, LayersFadeAlongTheTimeline) {
  struct Case {
    float t, form, picture, logo, cover;
  };
  // The form gives way to the picture over the first quarter second, so at 0.125 both stand at
  // 0.5.
  for (const Case c : {Case{0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, Case{0.125f, 0.5f, 0.5f, 0.0f, 0.0f},
                       Case{0.25f, 0.0f, 1.0f, 0.0f, 0.0f}, Case{0.75f, 0.0f, 1.0f, 0.5f, 0.0f},
                       Case{1.84f, 0.0f, 1.0f, 1.0f, 0.5f}, Case{2.03f, 0.0f, 1.0f, 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.t);
    EXPECT_FLOAT_EQ(form_opacity(true, c.t), c.form);
    EXPECT_FLOAT_EQ(picture_opacity(c.t), c.picture);
    EXPECT_FLOAT_EQ(logo_opacity(c.t), c.logo);
    EXPECT_NEAR(cover_opacity(c.t), c.cover, 1e-5);
  }
  EXPECT_EQ(form_opacity(false, 1.0f), 1.0f);
}

TEST(BackdropTimeline, TheLogoGrowsToItsWidthByOnePointSevenSeconds) {
  // The final width is 0.17 of the window's, held between 150 and 300: 760 gives 129.2 and is
  // raised to 150, 1180 gives 200.6, 4000 gives 680 and is cut to 300. The logo starts at 0.78 of
  // that, 117 for 150.
  EXPECT_FLOAT_EQ(logo_width(760, 0.0f), 117.0f);
  EXPECT_FLOAT_EQ(logo_width(760, 0.5f), 117.0f);
  EXPECT_FLOAT_EQ(logo_width(760, 1.7f), 150.0f);
  EXPECT_FLOAT_EQ(logo_width(760, 2.0f), 150.0f);
  EXPECT_NEAR(logo_width(1180, 1.7f), 200.6f, 1e-3);
  EXPECT_FLOAT_EQ(logo_width(4000, 1.7f), 300.0f);
  const float middle = logo_width(1180, 1.1f);  // c = 0.5, eased 0.875
  EXPECT_NEAR(middle, 200.6f * (0.78f + 0.22f * 0.875f), 1e-3);
  EXPECT_FLOAT_EQ(logo_height(114.0f), 24.0f);
}

TEST(BackdropTimeline, CornersAndColour) {
  EXPECT_EQ(corner_radius(true), 11);
  EXPECT_EQ(corner_radius(false), 0);
  const warp::Rgb colour = warp_colour(QColor::fromRgb(255, 51, 0));
  EXPECT_FLOAT_EQ(colour[0], 1.0f);
  EXPECT_FLOAT_EQ(colour[1], 0.2f);
  EXPECT_FLOAT_EQ(colour[2], 0.0f);
  // Full-strength cyan at lightness 0.25: the colour has to be converted from HSL before its
  // channels are read.
  const warp::Rgb from_hsl = warp_colour(QColor::fromHslF(0.5f, 1.0f, 0.25f));
  EXPECT_NEAR(from_hsl[0], 0.0f, 1e-4);
  EXPECT_NEAR(from_hsl[1], 0.5f, 1e-4);
  EXPECT_NEAR(from_hsl[2], 0.5f, 1e-4);
}

}  // namespace
}  // namespace kest::sign_in::backdrop
