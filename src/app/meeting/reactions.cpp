/*
 * Turns an incoming reaction into an emoji string and into short-lived on-screen effects. The
 * particles take their random look from a seed the caller owns, so the sequence carries on from
 * one reaction to the next. Both lists are capped, and a burst of reactions adds nothing past the
 * caps.
 */
#include "app/meeting/reactions.hpp"

namespace kest::meeting {

std::optional<std::string> reaction_emoji(const api::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto emoji = value.find("emoji");
  if (emoji == value.end() || !emoji->is_string()) return std::nullopt;
  const auto& text = emoji->get_ref<const std::string&>();
  if (text.size() > max_emoji_bytes) return std::nullopt;
  return text;
}

float ParticleRandom::next(std::chrono::system_clock::time_point wall_now) {
  // Xorshift maps 0 to 0 for good, so 0 can stand for "not seeded yet". The + 1 keeps a clock at
  // exactly the epoch from giving 0 again.
  if (seed_ == 0) {
    const auto since_epoch = wall_now.time_since_epoch();
    seed_ = since_epoch.count() < 0
                ? 7
                : static_cast<std::uint64_t>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) +
                      1;
  }
  std::uint64_t s = seed_;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  seed_ = s;
  return static_cast<float>(s % 10000) / 10000.0f;
}

void spawn_reaction_effects(std::vector<ReactionParticle>& particles, std::deque<ReactionBanner>& banners,
                            ReactionBanner banner, std::uint64_t& seed, Instant now,
                            std::chrono::system_clock::time_point wall_now) {
  ParticleRandom random(seed);
  // Both limits hold for each particle: with 147 in the list, 3 are added instead of 9.
  for (std::size_t added = 0; added < particles_per_reaction && particles.size() < max_particles; ++added) {
    ReactionParticle particle;
    particle.x = 0.02f + 0.93f * random.next(wall_now);
    particle.size = 20.0f + 22.0f * random.next(wall_now);
    particle.drift = -70.0f + 140.0f * random.next(wall_now);
    // The 32-bit difference of 4.4 and 2.6, one step above 1.8f.
    particle.life = 2.6f + 1.8000002f * random.next(wall_now);
    particle.delay = 0.7f * random.next(wall_now);
    particle.started = now;
    // A copy, because the banner itself is moved into its queue after the loop.
    particle.emoji = banner.emoji;
    particles.push_back(std::move(particle));
  }
  if (banners.size() < max_banners) banners.push_back(std::move(banner));
}

}  // namespace kest::meeting
