/*
 * Turns an age in seconds into positions and opacity, with no state kept between calls.
 */
#include "app/meeting/stage/theater_motion.hpp"

#include <algorithm>
#include <cmath>

namespace kest::meeting {

std::optional<ParticlePlacement> place_particle(const ParticleShape& particle, float age, float width,
                                                float area_height) {
  const float p = (age - particle.delay) / particle.life;
  // Written as a negated range so that NaN, from a zero life at an age equal to the delay, also
  // gives none.
  if (!(p >= 0 && p <= 1)) return std::nullopt;
  ParticlePlacement out;
  if (p < 0.08f) out.opacity = p / 0.08f;
  else if (p > 0.85f) out.opacity = (1 - p) / 0.15f;
  else out.opacity = 1;
  out.left = particle.x * width + p * particle.drift;
  out.top = std::pow(p, 1.35f) * (area_height + 64) - 64;
  return out;
}

float banner_top(float age) {
  float q;
  // At age 0.15 q is 0.5, which puts the top at -24.
  if (age < 0.3f) q = age / 0.3f;
  else if (age <= 2.4f) q = 1;
  else q = 1 - std::min((age - 2.4f) / 0.3f, 1.0f);
  return q * 72 - 60;
}

}  // namespace kest::meeting
