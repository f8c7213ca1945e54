#pragma once
// The theater's moving things as pure functions of the clock: where a falling
// reaction emoji is and how opaque, and how far the reaction banner has slid.

#include <optional>

namespace kest::meeting {

struct ParticleShape {
  float x = 0;  // start as a fraction of the width
  float size = 0;
  float drift = 0;
  float life = 0;
  float delay = 0;
};

struct ParticlePlacement {
  float left = 0;  // from the picture area's top-left corner
  float top = 0;
  float opacity = 0;
};

// `age`: seconds since the particle was made. None outside its life.
std::optional<ParticlePlacement> place_particle(const ParticleShape& particle, float age, float width, float area_height);

// The banner's top edge `age` seconds after it was shown: slides in over
// 0.3 s from 60 px above, rests at 12 px until 2.4 s, slides out by 2.7 s.
float banner_top(float age);

}  // namespace kest::meeting
