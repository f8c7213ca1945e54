#pragma once
// The arithmetic of the sign-in page's hand-over backdrop: the warp picture's
// size, the accent as the warp's colour, and each layer's opacity and the
// logo's size along the timeline t (seconds since the warp started).

#include <cstdint>

#include <QColor>

#include "app/sign_in/warp.hpp"

namespace kest::sign_in::backdrop {

// The page hands its Login over this long after the warp started (seconds).
inline constexpr float hand_over = 2.05f;

struct PictureSize {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// 0.4 of the content's device size, truncated, saturating, at least 2 × 2.
PictureSize warp_picture_size(float content_width, float content_height, float scale);

// The colour's red, green and blue, each clamped to [0, 1].
warp::Rgb warp_colour(const QColor& accent);

// The form: opaque until a warp starts, then gone within a quarter second.
float form_opacity(bool warp_started, float t);
float picture_opacity(float t);
float logo_opacity(float t);
float cover_opacity(float t);
// The backdrop logo's width for a window content `content_width` wide; its
// height keeps the logo's 114 : 24 proportion.
float logo_width(float content_width, float t);
float logo_height(float width);
// The layers' corner radius: one less than the window's 12 px while it draws
// rounded corners.
int corner_radius(bool window_rounded);

}  // namespace kest::sign_in::backdrop
