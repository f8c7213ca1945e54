// Texts and small decisions of the frame, the tiles, the film bar, the film
// message, the theater's motion and the shortcuts, on their worked values.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/meeting/stage/film_message.hpp"
#include "app/meeting/stage/film_texts.hpp"
#include "app/meeting/stage/frame_texts.hpp"
#include "app/meeting/stage/screen_texts.hpp"
#include "app/meeting/stage/shortcuts.hpp"
#include "app/meeting/stage/theater_motion.hpp"
#include "app/meeting/stage/tile_look.hpp"

namespace kest::meeting {
namespace {

using namespace std::chrono_literals;

// Calls each helper directly with fixed inputs and compares the result with a value worked out
// beforehand. No fixture or state is shared, so the tests can run in any order. The current time
// is passed in as an argument, so a result does not depend on when the test runs. Many rows sit on
// both sides of a limit, or feed in empty, zero, negative or non-number input, so moving a
// threshold or dropping a guard shows up here.
TEST(MeetingClock, ElapsedSinceTheStart) {
  // The same instant as the start text used below, so `after` is exactly the elapsed time: 3909 s
  // is 1 h, 5 min and 9 s.
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h;
  const struct {
    std::chrono::seconds after;
    const char* text;
  } cases[] = {{0s, "00:00"}, {7s, "00:07"}, {3599s, "59:59"}, {3600s, "1:00:00"}, {3909s, "1:05:09"},
               {360000s, "100:00:00"}, {-30s, "00:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(meeting_clock_text("2026-03-01T09:00:00Z", start + c.after), c.text) << c.after.count();
  // A start that is empty or can't be parsed counts as no time elapsed.
  EXPECT_EQ(meeting_clock_text("", start), "00:00");
  EXPECT_EQ(meeting_clock_text("not a time", start), "00:00");
  // Starts centuries away read their real distance, never an overflow.
  EXPECT_EQ(meeting_clock_text("1726-03-01T09:00:00Z", start), "2629752:00:00");
  // A start in the future reads zero however far off it is. 500 years is more than the roughly 292
  // years a signed 64-bit count of nanoseconds holds, so subtracting in that unit could wrap.
  EXPECT_EQ(meeting_clock_text("2526-03-01T09:00:00Z", start), "00:00");
}

TEST(StatusTags, OnlyTheExactValues) {
  auto tags = [](const char* state) {
    std::string out;
    // The parsed JSON is a temporary that may be gone once the loop body runs, so a tag's label
    // must not point into it.
    for (const StatusTag& tag : status_tags(nlohmann::json::parse(state))) out += std::string(tag.label) + ";";
    return out;
  };
  EXPECT_EQ(tags(R"({"theater":true,"recording":{"by":"x"},"locked":true})"), "Theater;Recording;Locked;");
  // The tags keep their own order. The parsed object sorts its keys, which would put locked before
  // theater.
  EXPECT_EQ(tags(R"({"locked":true,"theater":true})"), "Theater;Locked;");
  // Near misses give no tag: the two flags need a JSON true, not a string or a number, and
  // recording needs an object with something in it.
  EXPECT_EQ(tags(R"({"theater":"true","recording":true,"locked":1})"), "");
  EXPECT_EQ(tags(R"({"recording":{}})"), "");
  EXPECT_EQ(tags(R"([true])"), "");
  EXPECT_EQ(status_tags(nlohmann::json::parse(R"({"recording":{"a":1}})")).front().colour, 20);
}

TEST(Frame, TitleLookAndStageSize) {
  const std::string config = "From config";
  EXPECT_EQ(meeting_title("Live", &config), "Live");
  EXPECT_EQ(meeting_title("", &config), "From config");
  // The config title is optional: a null pointer leaves the title empty.
  EXPECT_EQ(meeting_title("", nullptr), "");
  EXPECT_EQ(frame_look(true, false, false).radius, 12);
  EXPECT_EQ(frame_look(true, false, false).inner_radius, 11);
  // Each row breaks one condition of the framed look, which needs the first flag set and the other
  // two clear.
  for (const auto& [csd, max, full] : {std::tuple{false, false, false}, {true, true, false}, {true, false, true}}) {
    const FrameLook look = frame_look(csd, max, full);
    EXPECT_FALSE(look.framed);
    EXPECT_EQ(look.radius, 0);
    EXPECT_EQ(look.inner_radius, 0);
  }
  EXPECT_EQ(stage_size(1920, 1080, false).width, 1920);
  // With the flag set the width loses 340 (1920 - 340) and the height comes out 116 below the 1080
  // passed in.
  EXPECT_EQ(stage_size(1920, 1080, true).width, 1580);
  EXPECT_EQ(stage_size(1920, 1080, true).height, 964);
}

TEST(TileLook, LabelsSizesAndBadges) {
  EXPECT_EQ(tile_label("Ada", "host", true), "Ada (Host) (me)");
  EXPECT_EQ(tile_label("Bo", "cohost", false), "Bo (Co-host)");
  EXPECT_EQ(tile_label("Cy", "attendee", false), "Cy");
  // Roles match by exact case, so an unknown one adds nothing to the name.
  EXPECT_EQ(tile_label("Di", "Host", false), "Di");
  EXPECT_EQ(tile_avatar_size(50), 28);
  // 72 is 36% of 200. The same share would give 18 at 50 and 144 at 400, so the sizes on either
  // side don't follow it.
  EXPECT_EQ(tile_avatar_size(200), 72);
  EXPECT_EQ(tile_avatar_size(400), 110);
  EXPECT_EQ(tile_chip_text_size(139.9f), 11);
  // 140 itself already belongs to the larger size, here and for the badge below.
  EXPECT_EQ(tile_chip_text_size(140), 12.5f);
  EXPECT_FALSE(tile_chip_shown(false, true));
  EXPECT_TRUE(tile_chip_shown(false, false));
  const std::string wave = "\U0001F44B";
  // A reaction wins over the status word, and its size steps from 22 to 34 at 140.
  EXPECT_EQ(tile_badge(&wave, "yes", 139.9f), (TileBadge{wave, 22}));
  EXPECT_EQ(tile_badge(&wave, "", 140), (TileBadge{wave, 34}));
  EXPECT_EQ(tile_badge(nullptr, "slow", 100), (TileBadge{"\u23EA", 20}));
  EXPECT_FALSE(tile_badge(nullptr, "Yes", 100));
  EXPECT_FALSE(tile_badge(nullptr, "", 100));
  EXPECT_EQ(tile_badge(nullptr, "away", 100), (TileBadge{"\u2615", 20}));
}

TEST(FilmTexts, ClockAndLength) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},         {61.9, "1:01"},       {3599.99, "59:59"}, {3600, "1:00:00"},
               {36000, "10:00:00"}, {-5, "0:00"},          {NAN, "0:00"},
               {1e30, "5124095576030431:00:15"}};
  // Fractions are cut, not rounded, so 3599.99 stays below the hour. The 1e30 row stops at the
  // largest unsigned 64-bit value, 18446744073709551615 s, which leaves 15 s after the whole
  // hours; converting such a double without a limit would be undefined.
  for (const auto& c : cases) EXPECT_EQ(film_clock_text(c.seconds), c.text) << c.seconds;
  // A length of zero or NaN counts as unknown, while the same values read 0:00 as a position.
  EXPECT_EQ(film_length_text(0), "--:--");
  EXPECT_EQ(film_length_text(NAN), "--:--");
  EXPECT_EQ(film_length_text(300), "5:00");
  EXPECT_EQ(film_progress(5, 0), 0);
  EXPECT_EQ(film_progress(5, 10), 0.5f);
  EXPECT_EQ(film_progress(50, 10), 1);
  // NaN compares false with both limits, so a plain range check would let it through.
  EXPECT_EQ(film_progress(NAN, 10), 0);
}

TEST(FilmTexts, InfoQualityAndTitles) {
  EXPECT_EQ(local_stream_info(720, 30), "720p \u00B7 30 fps");
  EXPECT_EQ(viewer_stream_info(1080, 30), "1080p max \u00B7 30 fps");
  // A height of zero drops the resolution part, but the frame rate is still written.
  EXPECT_EQ(viewer_stream_info(0, 0), "0 fps");
  EXPECT_EQ(quality_label(0u), "360p");
  EXPECT_EQ(quality_label(1u), "720p");
  EXPECT_EQ(quality_label(2u), "Auto");
  EXPECT_EQ(quality_label(std::nullopt), "Auto");
  EXPECT_EQ(viewer_title(std::string("Trip"), "Ada"), "Now showing: Trip");
  EXPECT_EQ(viewer_title(std::nullopt, "Ada"), "Ada's screen");
}

TEST(FilmTexts, ViewerFollowsTheAnnouncedState) {
  const auto now = std::chrono::steady_clock::now();
  // Received 2.5 s ago at position 10 while playing: 12.5 is capped at the length, 11. A length of
  // 0, as in the last check, sets no cap.
  AnnouncedFilm film{now - 2500ms, 10, 11, true, false};
  EXPECT_EQ(viewer_position(film, now), 11);
  EXPECT_EQ(film_clock_text(viewer_position(film, now)), "0:11");
  EXPECT_EQ(film_progress(viewer_position(film, now), film.length), 1);
  EXPECT_FALSE(viewer_status(film));
  film.playing = false;
  // Paused, the time since receipt no longer counts.
  EXPECT_EQ(viewer_position(film, now), 10);
  EXPECT_EQ(viewer_status(film), "Paused");
  // The film is still not playing here, so the end has to be decided ahead of the pause.
  film.ended = true;
  EXPECT_EQ(viewer_status(film), "The end");
  // A clock reading earlier than the receipt adds nothing.
  EXPECT_EQ(viewer_position({now + 1s, 4, 0, true, false}, now), 4);
}

TEST(FilmMessage, OrderAndNumberForm) {
  // The keys keep the order they were added in; a sorted object would put "at" first. The whole
  // number 300 is written as 300.0 because it is held as a double.
  EXPECT_EQ(film_message({"a.b", true, false, 0.25, 300}).dump(),
            R"({"title":"a.b","playing":true,"ended":false,"at":0.25,"length":300.0})");
  // JSON has no infinity or NaN, so both go out as null.
  EXPECT_EQ(film_message({"x", false, true, 1.0 / 3, std::numeric_limits<double>::infinity()}).dump(),
            R"({"title":"x","playing":false,"ended":true,"at":0.3333333333333333,"length":null})");
  EXPECT_EQ(film_message({"", false, false, NAN, 1e300}).dump(),
            R"({"title":"","playing":false,"ended":false,"at":null,"length":1e+300})");
}

TEST(FilmMessage, MuteSteps) {
  EXPECT_EQ(film_mute_step(0.6f, 0), (MuteStep{0, 0.6f}));
  EXPECT_EQ(film_mute_step(0, 0.6f), (MuteStep{0.6f, 0.6f}));
  // With nothing remembered, unmuting goes to full volume instead of staying silent.
  EXPECT_EQ(film_mute_step(0, 0), (MuteStep{1, 0}));
}

TEST(TheaterMotion, ParticleLife) {
  const ParticleShape shape{0.5f, 30, 40, 3, 0.5f};
  const float width = 1000, area = 500;
  EXPECT_FALSE(place_particle(shape, 0.49f, width, area));
  const auto first = place_particle(shape, 0.5f, width, area);
  // Stops the test here, since reading an empty optional below would be undefined.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->opacity, 0);
  EXPECT_EQ(first->top, -64);
  EXPECT_EQ(first->left, 500);
  // Half of the life: (2.0 - 0.5) / 3 = 0.5. The sideways drift is then half of 40, giving 500 +
  // 20.
  const auto middle = place_particle(shape, 2.0f, width, area);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->opacity, 1);
  EXPECT_FLOAT_EQ(middle->top, std::pow(0.5f, 1.35f) * (area + 64) - 64);
  EXPECT_FLOAT_EQ(middle->left, 520);
  // Both ends of the life are included: at 0.5 + 3 the particle is still placed, fully
  // transparent.
  const auto last = place_particle(shape, 3.5f, width, area);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->opacity, 0);
  EXPECT_FLOAT_EQ(last->top, area);
  EXPECT_FALSE(place_particle(shape, 3.51f, width, area));
  // No life: never drawn, never at a position that is not a number.
  EXPECT_FALSE(place_particle({0.5f, 30, 0, 0, 0}, 0, width, area));
  EXPECT_FALSE(place_particle({0.5f, 30, 0, 0, 0}, 1, width, area));
}

TEST(TheaterMotion, BannerSlides) {
  EXPECT_FLOAT_EQ(banner_top(0), -60);
  EXPECT_FLOAT_EQ(banner_top(0.15f), -24);
  EXPECT_FLOAT_EQ(banner_top(1), 12);
  // Halfway between -60 and 12 again, now on the way out. 2.55 has no exact float form, hence the
  // wider tolerance.
  EXPECT_NEAR(banner_top(2.55f), -24, 0.001);
  EXPECT_FLOAT_EQ(banner_top(2.8f), -60);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FLOAT_EQ(seconds_since(now, now + 1500ms), 1.5f);
  EXPECT_EQ(seconds_since(now + 1s, now), 0);
}

TEST(Shortcuts, AltLettersInTheCallOnly) {
  const KeyModifiers alt{.alt = true};
  const struct {
    const char* key;
    Shortcut action;
  } table[] = {{"a", Shortcut::Microphone}, {"v", Shortcut::Camera},       {"s", Shortcut::Share},
               {"h", Shortcut::Chat},       {"u", Shortcut::Participants}, {"f", Shortcut::FullScreen},
               {"y", Shortcut::Hand}};
  for (const auto& row : table) EXPECT_EQ(shortcut_for(true, alt, row.key), row.action) << row.key;
  EXPECT_FALSE(shortcut_for(false, alt, "a"));
  EXPECT_FALSE(shortcut_for(true, {.control = true, .alt = true}, "a"));
  EXPECT_FALSE(shortcut_for(true, {.alt = true, .platform = true}, "a"));
  // Shift and function are ignored, while control or platform blocks the shortcut. The key must
  // still arrive as the lowercase letter, as "A" is refused below.
  EXPECT_EQ(shortcut_for(true, {.alt = true, .shift = true, .function = true}, "a"), Shortcut::Microphone);
  EXPECT_FALSE(shortcut_for(true, {}, "a"));
  EXPECT_FALSE(shortcut_for(true, alt, "b"));
  EXPECT_FALSE(shortcut_for(true, alt, "aa"));
  EXPECT_FALSE(shortcut_for(true, alt, "A"));
}

TEST(Shortcuts, HandValue) {
  struct P {
    bool is_me;
    std::string hand;
  };
  // Another person's raised hand is skipped; only the entry marked is_me decides.
  const std::vector<P> down{{false, "1"}, {true, ""}};
  const std::vector<P> up{{true, "1"}};
  EXPECT_TRUE(next_hand_value(std::span<const P>(down)));
  EXPECT_FALSE(next_hand_value(std::span<const P>(up)));
  // With no entry of one's own, the hand counts as down.
  EXPECT_TRUE(next_hand_value(std::span<const P>()));
}

TEST(ScreenTexts, PrejoinAskAndLobby) {
  // Joining overrides the other two flags.
  EXPECT_EQ(join_button_label(true, true, true), "Joining\u2026");
  EXPECT_EQ(join_button_label(false, true, true), "Open the theater");
  EXPECT_EQ(join_button_label(false, true, false), "Start meeting");
  EXPECT_EQ(join_button_label(false, false, true), "Join the theater");
  EXPECT_EQ(join_button_label(false, false, false), "Join");
  EXPECT_EQ(prejoin_heading(true), "THEATER \u00B7 READY TO JOIN?");
  EXPECT_EQ(host_line("Ada", "123 456"), "Hosted by Ada \u00B7 ID 123 456");
  EXPECT_TRUE(ask_texts("video").camera);
  // Only the exact word "video" asks for the camera; anything else falls back to the microphone
  // text.
  for (const char* word : {"Video", "camera", "", "mic"}) {
    EXPECT_EQ(ask_texts(word).message, "The host asks you to unmute") << word;
    EXPECT_EQ(ask_texts(word).button, "Unmute");
  }
  EXPECT_EQ(waiting_detail(""), "The host will let you in soon.");
  EXPECT_EQ(waiting_detail("Hold on"), "Hold on");
}

}  // namespace
}  // namespace kest::meeting
