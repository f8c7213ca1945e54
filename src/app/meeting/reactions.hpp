#pragma once
// Reactions: the emoji a data message carries, and the theater's floating
// particles and banner lines drawn from the view's own random generator.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/meeting/notices.hpp"
#include "core/api/record_reader.hpp"

namespace kest::meeting {

inline constexpr std::size_t max_particles = 150;
inline constexpr std::size_t particles_per_reaction = 9;
inline constexpr std::size_t max_banners = 12;
inline constexpr std::size_t max_emoji_bytes = 16;

struct ReactionParticle {
  std::string emoji;
  Instant started;
  float x = 0;      // fraction of the theater's width, 0.02 up to 0.95
  float size = 0;   // px, 20 up to 42
  float drift = 0;  // px over the whole flight, -70 up to 70
  float life = 0;   // s, 2.6 up to 4.4
  float delay = 0;  // s from `started` to the flight, 0 up to 0.7
  bool operator==(const ReactionParticle&) const = default;
};

struct ReactionBanner {
  std::string label;  // "You" for the user, else the sender's name
  std::string name;   // the sender's display name, empty when unknown
  std::string emoji;
  bool operator==(const ReactionBanner&) const = default;
};

// The emoji of a "reaction" message: an object whose "emoji" is a string of
// at most 16 bytes; none otherwise.
std::optional<std::string> reaction_emoji(const api::Json& value);

// A 64-bit xorshift seeded once from the wall clock; r in 0, 0.0001 … 0.9999.
class ParticleRandom {
 public:
  // `seed` is the generator's state, 0 until first used.
  explicit ParticleRandom(std::uint64_t& seed) : seed_(seed) {}
  float next(std::chrono::system_clock::time_point wall_now);

 private:
  std::uint64_t& seed_;
};

// Appends up to nine particles (the list never holding more than 150) and,
// while fewer than 12 wait, the banner.
void spawn_reaction_effects(std::vector<ReactionParticle>& particles, std::deque<ReactionBanner>& banners,
                            ReactionBanner banner, std::uint64_t& seed, Instant now,
                            std::chrono::system_clock::time_point wall_now);

}  // namespace kest::meeting
