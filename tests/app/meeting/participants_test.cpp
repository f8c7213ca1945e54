// The participant list built from the call, the attributes the server sets,
// the role questions and the theater's presenters.
#include <functional>

#include <gtest/gtest.h>

#include "app/meeting/participants.hpp"
#include "app/meeting/stage/selection.hpp"
#include "call/video_feed.hpp"
#include "support/scripted_call/scripted_call.hpp"

namespace kest::meeting {
namespace {

using call::TrackSource;

// The user leads whatever the join times say. The rest go by time: a at 1000, b1 and b2 at 2000, c
// at 3000; the tied pair keeps the order in which the call lists it.
TEST(Participants, TheUserFirstThenByJoinTimeStably) {
  auto call = test::ScriptedCall::create();
  call->set_local_participant({.identity = "me", .name = "Me", .attributes = {{"role", "host"}}});
  call->set_remote_participants({{.identity = "c", .joined_at_ms = 3000},
                                 {.identity = "a", .joined_at_ms = 1000},
                                 {.identity = "b1", .joined_at_ms = 2000},
                                 {.identity = "b2", .joined_at_ms = 2000}});
  // Speakers are given apart from the people and matched by identity, so the flag must land on
  // rows 0 and 2 after sorting, not on the positions in the call's list.
  call->set_speakers({"b1", "me"});
  const auto people = snapshot_participants(*call);
  std::vector<std::string> order;
  for (const auto& p : people) order.push_back(p.identity);
  EXPECT_EQ(order, (std::vector<std::string>{"me", "a", "b1", "b2", "c"}));
  EXPECT_TRUE(people[0].is_me);
  EXPECT_EQ(people[0].joined_ms, 0);
  EXPECT_EQ(people[0].role, "host");
  EXPECT_TRUE(people[0].speaking);
  EXPECT_TRUE(people[2].speaking);
  EXPECT_FALSE(people[1].speaking);
}

// The fields a refresh must get right, as one comparable text per person.
std::vector<std::string> shown(const std::vector<MeetingParticipant>& people) {
  // Feeds and pictures are not part of this text, so two lists that differ only there compare
  // equal.
  std::vector<std::string> out;
  for (const auto& p : people)
    out.push_back(p.identity + "|" + p.name + "|" + p.role + "|" + p.hand + "|" + std::to_string(p.joined_ms) + "|" +
                  (p.camera ? "cam" : "") + (p.mic_on ? "mic" : "") + (p.speaking ? "speaks" : ""));
  return out;
}

// Each change, whether it keeps the rows or rebuilds them, leaves the list
// that a fresh snapshot makes.
TEST(Participants, ARefreshRewritesWhatChangedInPlaceAndRebuildsWhenPeopleComeOrGo) {
  auto call = test::ScriptedCall::create();
  call->set_local_participant({.identity = "me", .name = "Me"});
  const auto person = [](std::string identity, std::int64_t joined) {
    return call::ParticipantView{.identity = identity,
                                 .name = "A rather long name of " + identity,
                                 .joined_at_ms = joined,
                                 .publications = {{.sid = "cam-" + identity, .source = TrackSource::Camera}}};
  };
  std::vector<call::ParticipantView> room = {person("c", 3000), person("a", 1000), person("b", 2000)};
  call->set_remote_participants(room);
  std::vector<MeetingParticipant> people;
  // The same rows object and the same list go through every refresh, so each step starts from what
  // the one before left behind. A fresh pair per step would only test the first build.
  ParticipantRows rows;
  rows.refresh(people, *call);

  struct Step {
    const char* what;
    std::function<void(std::vector<call::ParticipantView>&)> change;
  };
  // The steps add up, and their indexes refer to the room as the earlier steps left it. It starts
  // as c, a, b; the join makes it c, a, b, d, and the leave removes a. The last step moves c from
  // 3000 to 100, so the list goes from d, b, c to c, d, b after the user.
  const Step steps[] = {
      {"a rename", [](auto& r) { r[2].name = "Another long name for b"; }},
      {"a raised hand", [](auto& r) { r[0].attributes["hand"] = "1"; }},
      {"a muted camera", [](auto& r) { r[1].publications[0].muted = true; }},
      {"a join", [&](auto& r) { r.push_back(person("d", 500)); }},
      {"a leave", [](auto& r) { r.erase(r.begin() + 1); }},
      {"a new join time", [](auto& r) { r[0].joined_at_ms = 100; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(room);
    call->set_remote_participants(room);
    // c stays at index 0 through all the steps, so it speaks from the first one on. That first
    // step therefore changes a speaking flag as well as a name.
    call->set_speakers({room[0].identity});
    rows.refresh(people, *call);
    EXPECT_EQ(shown(people), shown(snapshot_participants(*call)));
  }
  // A list emptied elsewhere (the call left) is built again.
  people.clear();
  // Nothing in the call has changed since the last refresh, so the refresh has to notice that the
  // list itself is empty rather than trust what the rows remember.
  rows.refresh(people, *call);
  EXPECT_EQ(shown(people), shown(snapshot_participants(*call)));
}

TEST(Participants, PublicationsGivePicturesMicrophoneAndFilms) {
  auto call = test::ScriptedCall::create();
  auto camera = std::make_shared<call::VideoFeed>();
  auto screen = std::make_shared<call::VideoFeed>();
  // Feeds are registered under the publication's sid; the snapshot joins the two, so these texts
  // must match the sids below.
  call->set_video_feed("cam", camera);
  call->set_video_feed("scr", screen);
  // A share name that starts with "film:" marks a film and the rest is its title; with nothing
  // after the prefix the title falls back to "A video". Without the prefix there is no title at
  // all, which differs from an empty one.
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"film:Big Buck Bunny", "Big Buck Bunny"}, {"film:", "A video"}, {"screen", std::nullopt}};
  for (const auto& [name, title] : names) {
    call->set_remote_participants({{.identity = "bob",
                                    .quality = call::ConnectionQuality::Poor,
                                    .publications = {{.sid = "cam", .source = TrackSource::Camera},
                                                     {.sid = "mic", .source = TrackSource::Microphone},
                                                     {.sid = "scr",
                                                      .name = name,
                                                      .source = TrackSource::ScreenShare,
                                                      .muted = true,
                                                      .width = 1280,
                                                      .height = 720}}}});
    const auto people = snapshot_participants(*call);
    // Two rows, although only bob was set: the user has a row even when the test gives no local
    // participant, so bob is at index 1.
    ASSERT_EQ(people.size(), 2u);
    const MeetingParticipant& bob = people[1];
    EXPECT_EQ(bob.video, camera);
    // The share is published as muted and still gives its feed and size. A muted camera, checked
    // at the end of this test, loses its picture.
    EXPECT_EQ(bob.screen, screen);
    EXPECT_EQ(bob.film_title, title) << name;
    EXPECT_EQ(bob.share_size, (PictureSize{1280, 720}));
    EXPECT_TRUE(bob.mic_on);
    EXPECT_EQ(bob.signal, 1);
  }
  call->set_remote_participants(
      {{.identity = "bob",
        .publications = {{.sid = "cam", .source = TrackSource::Camera, .muted = true},
                         {.sid = "mic", .source = TrackSource::Microphone, .muted = true}}}});
  // The feed for "cam" is still registered with the call, so the missing picture comes from the
  // mute alone.
  const auto muted = snapshot_participants(*call);
  EXPECT_EQ(muted[1].video, nullptr);
  EXPECT_FALSE(muted[1].camera);
  EXPECT_FALSE(muted[1].mic_on);
}

// A camera or share that is published counts before, and without, its
// picture being received: the stage then asks for what it shows.
TEST(Participants, WhoShowsComesFromWhatIsPublishedNotFromWhatIsReceived) {
  auto call = test::ScriptedCall::create();
  // No feed is registered for either sid, so the picture pointers stay null while the camera and
  // sharing flags are set.
  call->set_remote_participants(
      {{.identity = "bob", .publications = {{.sid = "cam", .source = TrackSource::Camera, .video = true}}},
       {.identity = "cy", .publications = {{.sid = "scr", .source = TrackSource::ScreenShare, .video = true}}},
       {.identity = "dee"}});
  const auto people = snapshot_participants(*call);
  ASSERT_EQ(people.size(), 4u);
  EXPECT_TRUE(people[1].camera);
  EXPECT_EQ(people[1].video, nullptr);
  EXPECT_TRUE(people[2].sharing);
  EXPECT_EQ(people[2].screen, nullptr);
  const std::span<const MeetingParticipant> all(people);
  std::vector<std::string> shown;
  // Of the four rows only bob has a camera; cy's share does not keep cy in this list.
  for (const MeetingParticipant* p : visible_participants(all, true, true)) shown.push_back(p->identity);
  EXPECT_EQ(shown, std::vector<std::string>{"bob"});
  // The result points into the list passed in, so it is compared by address and is good only while
  // that list lives unchanged.
  EXPECT_EQ(first_sharer(all), &people[2]);
  std::vector<const MeetingParticipant*> everyone;
  // All four rows go in, unfiltered, with no roles known. Only bob's camera makes a presenter; a
  // share alone does not.
  for (const auto& p : people) everyone.push_back(&p);
  EXPECT_EQ(theater_presenters(everyone, {}), std::vector<const MeetingParticipant*>{&people[1]});
}

TEST(Participants, AThousandPeopleSnapshotWithoutTrouble) {
  auto call = test::ScriptedCall::create();
  std::vector<call::ParticipantView> many;
  // 7919 shares no factor with 1000, so the thousand join times are all different and well mixed:
  // 0, 919, 838 and so on. The largest product is about 7.9 million and fits an int.
  for (int i = 0; i < 1000; ++i)
    many.push_back({.identity = "p" + std::to_string(i), .name = "P", .joined_at_ms = (i * 7919) % 1000});
  call->set_remote_participants(many);
  const auto people = snapshot_participants(*call);
  ASSERT_EQ(people.size(), 1001u);
  // The check starts after the user's row, which is first by rule and not by its time.
  EXPECT_TRUE(std::is_sorted(people.begin() + 1, people.end(),
                             [](const auto& a, const auto& b) { return a.joined_ms < b.joined_ms; }));
}

TEST(Participants, AttributesAreReadExactly) {
  // The user flag is set by the exact text "1" and nothing else: "true" and "11" both leave it
  // off. Attributes that are absent read as empty text.
  EXPECT_EQ(read_participant_attributes({{"user", "1"}, {"hand", "1"}, {"avatar", "/a.png"}}),
            (ParticipantAttributes{"", "1", "", "/a.png", true}));
  EXPECT_FALSE(read_participant_attributes({{"user", "true"}}).user);
  EXPECT_FALSE(read_participant_attributes({{"user", "11"}}).user);
  EXPECT_EQ(read_participant_attributes({}), ParticipantAttributes{});
}

TEST(Participants, RolesAndSwitches) {
  call::Meta meta;
  // Roles are compared by exact case, so "Host" carries no host rights while "host" and "cohost"
  // do. Someone without an entry is an attendee.
  meta.roles = {{"a", "host"}, {"b", "Host"}, {"c", "cohost"}};
  // Here "reactions" holds the text "false", not the boolean. It is not on as a flag, and it does
  // not equal the boolean false that would forbid it: values are compared together with their
  // type.
  meta.state = call::Json{{"theater", true}, {"allow_video", false}, {"reactions", "false"}, {"share", "host"}};
  EXPECT_EQ(role_of(meta, "z"), "attendee");
  EXPECT_TRUE(is_host_role(role_of(meta, "a")));
  EXPECT_FALSE(is_host_role(role_of(meta, "b")));
  EXPECT_TRUE(is_host_role(role_of(meta, "c")));
  EXPECT_TRUE(pref_flag(meta, "theater"));
  EXPECT_FALSE(pref_flag(meta, "reactions"));
  EXPECT_FALSE(pref_flag(meta, "missing"));
  EXPECT_TRUE(switch_forbids(meta, "allow_video", false));
  EXPECT_FALSE(switch_forbids(meta, "reactions", false));
  EXPECT_TRUE(switch_forbids(meta, "share", "host"));
  // A switch that the state does not hold forbids nothing.
  EXPECT_FALSE(switch_forbids(call::Meta{}, "share", "host"));
}

TEST(Participants, TheTheatersPresentersAreAtMostTen) {
  call::Meta meta;
  meta.roles = {{"h", "cohost"}};
  std::vector<MeetingParticipant> people(14);
  for (std::size_t i = 0; i < people.size(); ++i) {
    people[i].identity = "p" + std::to_string(i);
    // Even indexes have the microphone on, which gives seven presenters: 0, 2, 4, 6, 8, 10 and 12.
    // The cohost at 1 and the camera at 3 make nine, one below the limit.
    people[i].mic_on = i % 2 == 0;
  }
  people[1].identity = "h";
  people[3].camera = true;
  std::vector<const MeetingParticipant*> visible;
  // These pointers reach into `people`, so it must not be resized from here on; the microphones
  // switched on below are seen through them.
  for (const auto& p : people) visible.push_back(&p);
  const auto presenters = theater_presenters(visible, meta);
  std::vector<std::string> ids;
  for (const auto* p : presenters) ids.push_back(p->identity);
  EXPECT_EQ(ids, (std::vector<std::string>{"p0", "h", "p2", "p3", "p4", "p6", "p8", "p10", "p12"}));
  // Two more microphones would make eleven presenters, so the result must be cut to ten.
  people[5].mic_on = true;
  people[7].mic_on = true;
  EXPECT_EQ(theater_presenters(visible, meta).size(), 10u);
}

}  // namespace
}  // namespace kest::meeting
