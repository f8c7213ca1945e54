/*
 * Turns window sizes and seconds into the values the hand-over backdrop is drawn with; nothing
 * here keeps state. The form fades out while the picture fades in, both done at 0.25 s. The logo
 * appears from 0.5 to 1 s, and the cover closes from 1.65 to 2.03 s, just before the hand-over at
 * 2.05 s.
 */
#include "app/sign_in/backdrop_timeline.hpp"

#include <algorithm>
#include <limits>

namespace kest::sign_in::backdrop {
namespace {

// For example, 1000 logical px at scale 1.5 give 600.
std::uint32_t device_side(float logical, float scale) {
  const float side = logical * scale * 0.4f;
  constexpr float top = static_cast<float>(std::numeric_limits<std::uint32_t>::max());
  // Truncated and saturating; NaN gives 0 like a negative side.
  const std::uint32_t truncated = !(side > 0.0f) ? 0u
                                  : side >= top  ? std::numeric_limits<std::uint32_t>::max()
                                                 : static_cast<std::uint32_t>(side);
  return std::max(truncated, 2u);
}

float unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

PictureSize warp_picture_size(float content_width, float content_height, float scale) {
  return {device_side(content_width, scale), device_side(content_height, scale)};
}

warp::Rgb warp_colour(const QColor& accent) {
  const QColor rgb = accent.toRgb();
  return {unit(rgb.redF()), unit(rgb.greenF()), unit(rgb.blueF())};
}

float form_opacity(bool warp_started, float t) { return warp_started ? 1.0f - std::min(4.0f * t, 1.0f) : 1.0f; }

float picture_opacity(float t) { return unit(4.0f * t); }

float logo_opacity(float t) { return unit(2.0f * (t - 0.5f)); }

float cover_opacity(float t) { return unit((t - 1.65f) / 0.38f); }

// Grows from 78 % to full size between 0.5 and 1.7 s, slowing towards the end. A 1000 px window
// has a full width of 170; at 1.1 s it is about 165.
float logo_width(float content_width, float t) {
  const float c = unit((t - 0.5f) / 1.2f);
  const float rest = 1.0f - c;
  const float eased = 1.0f - rest * rest * rest;
  return std::clamp(content_width * 0.17f, 150.0f, 300.0f) * (0.78f + 0.22f * eased);
}

float logo_height(float width) { return width * 24.0f / 114.0f; }

int corner_radius(bool window_rounded) { return window_rounded ? 11 : 0; }

}  // namespace kest::sign_in::backdrop
