// Meeting choices: the server's preferences, their defaults and the five
// local preferences of a user who is not signed in.
#include <gtest/gtest.h>

#include "app/meeting/choices.hpp"

namespace kest::meeting {
namespace {

// Starts from the placeholder and replaces just prefs and signed_in, so each test varies the two
// inputs that MeetingChoices::read takes from the config here. A nullptr for prefs becomes JSON
// null.
api::MeetingConfig config_with(api::Json prefs, bool signed_in) {
  api::MeetingConfig config = api::MeetingConfig::placeholder();
  config.prefs = std::move(prefs);
  config.signed_in = signed_in;
  return config;
}

// The local mirror and join_muted are set against the defaults, so a local value leaking into a
// signed-in user's choices would break the equality.
TEST(MeetingChoices, WithoutPrefsASignedInUserGetsTheDefaults) {
  store::Prefs local;
  local.mirror = false;
  local.join_muted = true;
  const MeetingChoices choices = MeetingChoices::read(config_with(nullptr, true), local);
  EXPECT_EQ(choices, MeetingChoices{});
  EXPECT_EQ(choices.gallery_size, 25u);
  EXPECT_TRUE(choices.mirror);
  EXPECT_FALSE(choices.mute_on_join);
  // An empty object is the same.
  EXPECT_EQ(MeetingChoices::read(config_with(api::Json::object(), true), local), MeetingChoices{});
}

// Whole numbers are pulled into 4 to 49, so 2 gives 4 and 100 gives 49. A negative number, a
// fraction, a string or null gives the default 25 instead: 0 is raised to 4, while -3 becomes 25.
TEST(MeetingChoices, GallerySizeIsClampedOrFallsBack) {
  const std::pair<api::Json, std::uint32_t> cases[] = {
      {2, 4}, {4, 4}, {5, 5}, {49, 49}, {100, 49}, {0, 4}, {-3, 25}, {12.5, 25}, {"12", 25}, {nullptr, 25}};
  for (const auto& [value, expected] : cases) {
    const auto choices = MeetingChoices::read(config_with(api::Json{{"gallery_size", value}}, true), {});
    EXPECT_EQ(choices.gallery_size, expected) << value.dump();
  }
}

// A value of another type leaves the default standing: the string "true" does not mute, and
// neither null nor 0 turns off a choice that defaults to true.
TEST(MeetingChoices, OnlyJsonBooleansCount) {
  const auto choices = MeetingChoices::read(
      config_with(api::Json{{"mute_on_join", "true"}, {"mirror", nullptr}, {"hd", true}, {"Show_names", false},
                            {"auto_gain", false}, {"confirm_leave", 0}},
                  true),
      {});
  EXPECT_FALSE(choices.mute_on_join);
  EXPECT_TRUE(choices.mirror);
  EXPECT_TRUE(choices.hd);
  EXPECT_TRUE(choices.show_names);  // keys match with their case
  EXPECT_FALSE(choices.auto_gain);
  EXPECT_TRUE(choices.confirm_leave);
}

TEST(MeetingChoices, AGuestGetsFiveLocalPreferencesAndTheServersOthers) {
  store::Prefs local;
  local.join_muted = false;
  local.join_video_off = true;
  local.mirror = false;
  local.hide_self = true;
  local.hide_no_video = true;
  // The server's mute_on_join and hide_non_video contradict the local values, so the checks show
  // which side wins. hd has no local counterpart here and comes from the server.
  const auto guest = MeetingChoices::read(
      config_with(api::Json{{"mute_on_join", true}, {"hd", true}, {"hide_non_video", false}}, false), local);
  EXPECT_FALSE(guest.mute_on_join);
  EXPECT_TRUE(guest.video_off_on_join);
  EXPECT_FALSE(guest.mirror);
  EXPECT_TRUE(guest.hide_self);
  EXPECT_TRUE(guest.hide_non_video);
  EXPECT_TRUE(guest.hd);

  // The same local preferences again, now with a signed-in user: they no longer count.
  const auto signed_in = MeetingChoices::read(config_with(api::Json::object(), true), local);
  EXPECT_TRUE(signed_in.mirror);
  EXPECT_FALSE(signed_in.hide_self);
}

// Local fields left alone here must map to the defaults of MeetingChoices, or the comparison of
// the whole object fails.
TEST(MeetingChoices, ThePlaceholderGivesTheDefaultsWithTheLocalPreferences) {
  store::Prefs local;
  local.join_muted = true;
  local.hide_no_video = true;
  MeetingChoices expected;
  expected.mute_on_join = true;
  expected.hide_non_video = true;
  EXPECT_EQ(MeetingChoices::read(api::MeetingConfig::placeholder(), local), expected);
}

}  // namespace
}  // namespace kest::meeting
