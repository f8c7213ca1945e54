// The small values of a meeting window: the media server's address, the
// notices, film states, reaction emoji and particles, and the action bodies.
#include <gtest/gtest.h>

#include "app/meeting/actions.hpp"
#include "app/meeting/media_url.hpp"
#include "app/meeting/notices.hpp"
#include "app/meeting/reactions.hpp"

namespace kest::meeting {
namespace {

using namespace std::chrono_literals;

TEST(MediaUrl, FollowsTheServersScheme) {
  const std::tuple<std::string, std::uint16_t, std::string> cases[] = {
      {"https://meet.example.org:8443/kest", 7880, "wss://meet.example.org:8443/kest"},
      {"HTTPS://meet.example.org", 7880, "wss://meet.example.org"},
      {"Https://meet.example.org", 7880, "wss://meet.example.org"},
      {"http://127.0.0.1:8080", 7880, "ws://127.0.0.1:7880"},
      {"HTTP://host:1", 9, "ws://host:9"},
      {"meet.example.org:99", 7881, "ws://meet.example.org:7881"},
      {"meet.example.org", 0, "ws://meet.example.org:0"},
      {"http://http://host", 5, "ws://host:5"},
  };
  for (const auto& [server, port, expected] : cases) EXPECT_EQ(media_url(server, port), expected) << server;
}

// The list runs from oldest to newest and holds three: pushing n4 drops n1, which leaves n2 at the
// front and n4 at the back.
TEST(Notices, AFourthPushesOutTheOldest) {
  const Instant t0{};
  std::vector<Notice> notices;
  for (int i = 1; i <= 4; ++i) push_notice(notices, "n" + std::to_string(i), t0 + i * 1s);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].text, "n2");
  EXPECT_EQ(notices[2].text, "n4");
}

// The end of a life is inclusive: a notice is still there at 5999 ms and gone at exactly 6 s, a
// reaction likewise at 9999 ms and 10 s. An instant raised after now has a negative age and must
// not count as expired.
TEST(Notices, ExpireAtWholeSeconds) {
  const Instant raised = Instant{} + 100s;
  EXPECT_FALSE(expired(raised, raised + 5900ms, notice_life));
  EXPECT_FALSE(expired(raised, raised + 5999ms, notice_life));
  EXPECT_TRUE(expired(raised, raised + 6s, notice_life));
  EXPECT_FALSE(expired(raised, raised - 1s, notice_life));  // later than now
  EXPECT_FALSE(expired(raised, raised + 9999ms, reaction_life));
  EXPECT_TRUE(expired(raised, raised + 10s, reaction_life));
}

TEST(FilmStates, ReadOnlyANumericAt) {
  const Instant now{};
  const auto bare = read_film_state(api::Json{{"at", 12}}, now);
  ASSERT_TRUE(bare);
  // Only "at" is required. An integer reads as a double, a missing length becomes 0 and missing
  // flags become false; the state is stamped with the `now` passed in.
  EXPECT_EQ(*bare, (FilmState{now, 12.0, 0.0, false, false}));
  const auto full =
      read_film_state(api::Json{{"title", "x"}, {"at", 1.5}, {"length", 90}, {"playing", true}, {"ended", "no"}}, now);
  ASSERT_TRUE(full);
  // "ended" holds a string here, so it reads as false and the rest of the state is still accepted.
  EXPECT_EQ(*full, (FilmState{now, 1.5, 90.0, true, false}));
  EXPECT_FALSE(read_film_state(api::Json{{"title", "x"}}, now));
  // A number inside a string is not converted: the whole state is refused, as it is for a missing
  // "at" or a body that is not an object.
  EXPECT_FALSE(read_film_state(api::Json{{"at", "12"}}, now));
  EXPECT_FALSE(read_film_state(api::Json::array({1}), now));
}

// The limit counts bytes, not characters: 16 pass and 17 are refused, while the single emoji below
// takes four. A value that is not a string, or a body that is not an object, gives nothing.
TEST(Reactions, AnEmojiOfAtMostSixteenBytes) {
  EXPECT_EQ(reaction_emoji(api::Json{{"emoji", std::string(16, 'x')}}), std::string(16, 'x'));
  EXPECT_FALSE(reaction_emoji(api::Json{{"emoji", std::string(17, 'x')}}));
  EXPECT_EQ(reaction_emoji(api::Json{{"emoji", "\xF0\x9F\x91\x8D"}}), "\xF0\x9F\x91\x8D");
  EXPECT_FALSE(reaction_emoji(api::Json{{"emoji", 5}}));
  EXPECT_FALSE(reaction_emoji(api::Json("x")));
}

TEST(Reactions, TheGeneratorIsTheXorshiftSeededFromTheClock) {
  // Zero means not yet seeded. The generator works on the caller's variable, so its state outlives
  // the ParticleRandom object.
  std::uint64_t seed = 0;
  ParticleRandom random(seed);
  const auto wall = std::chrono::system_clock::time_point(std::chrono::nanoseconds(41));
  const float first = random.next(wall);
  // The seed is the clock's nanoseconds plus one, 41 + 1 = 42, and it is stepped once before the
  // first value is taken.
  std::uint64_t s = 42;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  EXPECT_EQ(seed, s);
  // The value comes from the state's last four decimal digits, so it runs from 0 to 0.9999 and
  // never reaches 1.
  EXPECT_EQ(first, static_cast<float>(s % 10000) / 10000.0f);
  random.next(wall + 5s);  // seeded once: the clock is not read again
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  EXPECT_EQ(seed, s);

  // A clock before the epoch has no usable count, so the seed falls back to 7.
  std::uint64_t early = 0;
  ParticleRandom(early).next(std::chrono::system_clock::time_point(-1s));
  std::uint64_t seven = 7;
  seven ^= seven << 13;
  seven ^= seven >> 7;
  seven ^= seven << 17;
  EXPECT_EQ(early, seven);
}

TEST(Reactions, ParticlesAndBannersAreCapped) {
  std::vector<ReactionParticle> particles(145);
  std::deque<ReactionBanner> banners(11);
  // A non-zero seed counts as already seeded, which makes the draws the same on each run.
  std::uint64_t seed = 1;
  const Instant now = Instant{} + 3s;
  spawn_reaction_effects(particles, banners, {"You", "Ann", "x"}, seed, now, {});
  // One reaction adds nine particles, so 145 would become 154 and the cap holds it at 150. The
  // eleven banners have room for just one more.
  EXPECT_EQ(particles.size(), 150u);
  EXPECT_EQ(banners.size(), 12u);
  // The last five entries are new whichever way the cap is applied. The upper bounds are
  // exclusive, in keeping with draws that stay below 1.
  for (std::size_t i = 145; i < 150; ++i) {
    const auto& particle = particles[i];
    EXPECT_EQ(particle.emoji, "x");
    EXPECT_EQ(particle.started, now);
    EXPECT_GE(particle.x, 0.02f);
    EXPECT_LT(particle.x, 0.95f);
    EXPECT_GE(particle.size, 20.0f);
    EXPECT_LT(particle.size, 42.0f);
    EXPECT_GE(particle.drift, -70.0f);
    EXPECT_LT(particle.drift, 70.0f);
    EXPECT_GE(particle.life, 2.6f);
    EXPECT_LT(particle.life, 4.4f);
    EXPECT_GE(particle.delay, 0.0f);
    EXPECT_LT(particle.delay, 0.7f);
  }
  spawn_reaction_effects(particles, banners, {"Ann", "Ann", "y"}, seed, now, {});
  EXPECT_EQ(particles.size(), 150u);
  EXPECT_EQ(banners.size(), 12u);
  // With the banners full, the new "y" is dropped and the earlier ones stay, unlike notices, where
  // the oldest gives way.
  EXPECT_EQ(banners.back().emoji, "x");

  // Starting from empty lists shows what one reaction adds when no cap interferes; the empty
  // second string does not suppress the banner.
  std::vector<ReactionParticle> fresh;
  std::deque<ReactionBanner> none;
  spawn_reaction_effects(fresh, none, {"You", "", "z"}, seed, now, {});
  EXPECT_EQ(fresh.size(), 9u);
  EXPECT_EQ(none.size(), 1u);
}

// The text is compared exactly, so keys must keep the order they were inserted in: "what" comes
// before "target", which sorted keys would reverse. Some actions share a word and differ only in
// the body, such as mute and stop_video. The "share" row also catches a string literal turning
// into the boolean true.
TEST(MeetingActions, BodiesKeepTheirKeyOrder) {
  const std::pair<MeetingAction, std::string> cases[] = {
      {action::admit("w1"), R"(admit {"target":"w1"})"},
      {action::admit_all(), R"(admit {"all":true})"},
      {action::deny("w2"), R"(deny {"target":"w2"})"},
      {action::hand(true), R"(hand {"value":true})"},
      {action::hand(false), R"(hand {"value":false})"},
      {action::feedback("slow"), R"(feedback {"value":"slow"})"},
      {action::feedback(""), R"(feedback {"value":""})"},
      {action::lower_hands(), "lower_hands {}"},
      {action::lower_hand("p1"), R"(lower_hands {"target":"p1"})"},
      {action::mute_all(), "mute_all {}"},
      {action::mute("p1"), R"(mute {"target":"p1"})"},
      {action::stop_video("p1"), R"(mute {"what":"video","target":"p1"})"},
      {action::ask_unmute("p1"), R"(ask {"what":"unmute","target":"p1"})"},
      {action::ask_video("p1"), R"(ask {"what":"video","target":"p1"})"},
      {action::spotlight("p1"), R"(spotlight {"mode":"replace","target":"p1"})"},
      {action::set_role("cohost", "p1"), R"(role {"role":"cohost","target":"p1"})"},
      {action::to_waiting("p1"), R"(to_waiting {"target":"p1"})"},
      {action::remove("p1"), R"(remove {"target":"p1"})"},
      {action::setting("locked", true), R"(setting {"values":{"locked":true}})"},
      {action::setting("share", "host"), R"(setting {"values":{"share":"host"}})"},
  };
  // An action without arguments must still carry an empty object, which dumps as {} and not as
  // null.
  for (const auto& [made, expected] : cases) EXPECT_EQ(made.word + " " + made.body.dump(), expected);
}

}  // namespace
}  // namespace kest::meeting
