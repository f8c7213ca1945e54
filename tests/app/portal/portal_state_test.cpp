// The portal's page and lists: what each list load asks and how its answer
// changes the lists, the user and the reachability flag.
#include <gtest/gtest.h>

#include "app/portal/portal_state.hpp"
#include "app/portal/portal_json.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::portal {
namespace {

using api::ApiError;
using test::FakeKestServer;
using test::Reply;

// The id is always 7, so a test that expects another id after a load knows it came from the
// answer.
api::Me user_named(std::string name, std::string avatar) {
  api::Me me;
  me.id = 7;
  me.name = std::move(name);
  me.email = "ann@example.org";
  me.avatar = std::move(avatar);
  return me;
}

// Fills in the user alone and leaves the rest of the home answer at its defaults.
api::Home home_of(api::Me me) {
  api::Home home;
  home.me = std::move(me);
  return home;
}

// Runs one load after another against the same server, then compares the full request log, so an
// extra or missing request fails as well as a wrong address.
TEST(PortalState, EachTabAsksForExactlyItsOwnList) {
  FakeKestServer server;
  server.on("GET", "/api/v1/home", Reply::json(testing::home_json({{.id = 1}}, {}, testing::me_json("Ann"))));
  server.on("GET", "/api/v1/meetings?tab=previous",
            Reply::json(R"({"meetings":[],"sessions":[{"id":1,"meetingId":2,"topic":"Sync","started":"x",)"
                        R"("seconds":60,"people":2}]})"));
  server.on("GET", "/api/v1/recordings", Reply::json(R"({"recordings":[)" + testing::recording_json("r1", "Talk", 5) + "]}"));
  const api::ApiClient client(server.base(), {});

  const auto home = test::run_io(load_list(client, portal_tab::Home{}));
  ASSERT_TRUE(home);
  // std::get throws if the result holds another kind of load, so this line also checks that a home
  // request yields a home answer.
  EXPECT_EQ(std::get<portal_load::Home>(*home).home.me.name, "Ann");
  const auto previous = test::run_io(load_list(client, portal_tab::Meetings{MeetingsTab::Previous}));
  ASSERT_TRUE(previous);
  // The answer carries the sub-tab it was asked for, which lets apply_load file it correctly even
  // if the user has moved on.
  EXPECT_EQ(std::get<portal_load::Meetings>(*previous).tab, MeetingsTab::Previous);
  EXPECT_EQ(std::get<portal_load::Meetings>(*previous).list.sessions.at(0).topic, "Sync");
  const auto recordings = test::run_io(load_list(client, portal_tab::Recordings{}));
  ASSERT_TRUE(recordings);
  EXPECT_EQ(std::get<portal_load::Recordings>(*recordings).recordings.at(0).token, "r1");
  const auto wrong = test::run_io(load_list(client, portal_tab::Meetings{MeetingsTab::Personal}));
  EXPECT_FALSE(wrong);  // no script: 404

  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.method + " " + request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/v1/home", "GET /api/v1/meetings?tab=previous",
                                               "GET /api/v1/recordings", "GET /api/v1/meetings?tab=personal"}));
}

TEST(PortalState, TabWordsLabelsAndTitles) {
  // Both arrays are matched to meetings_tabs by index, so they must keep its order. The words are
  // the ones sent in the tab query of a meetings request.
  const char* words[] = {"upcoming", "anytime", "previous", "personal"};
  const char* labels[] = {"Upcoming", "Always available", "Previous", "Personal room"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tab_word(meetings_tabs[i]), words[i]);
    EXPECT_EQ(tab_label(meetings_tabs[i]), labels[i]);
  }
  EXPECT_EQ(tab_title(portal_tab::Home{}), "Home");
  // The title depends on the page, not on the sub-tab.
  EXPECT_EQ(tab_title(portal_tab::Meetings{MeetingsTab::Previous}), "Meetings");
  EXPECT_EQ(tab_title(portal_tab::Recordings{}), "Recordings");
}

TEST(PortalState, AHomeAnswerReplacesTheUserAndAsksForANewPictureOnlyWhenItsAddressChanged) {
  struct Case {
    const char* name;
    std::string old_avatar;
    std::string new_avatar;
    // Nothing here means the picture is left as it is. An empty string is a different result: the
    // address changed to none, and the caller is told so.
    std::optional<std::string> load;
  };
  const Case cases[] = {
      {"same", "/a/7.png", "/a/7.png", std::nullopt},
      {"changed", "/a/7.png", "/a/8.png", "/a/8.png"},
      {"to empty", "/a/7.png", "", ""},
      {"from empty", "", "/a/7.png", "/a/7.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalLists lists;
    api::Me user = user_named("Old", c.old_avatar);
    api::Me answered = user_named("New", c.new_avatar);
    // Id and admin flag differ from the old user too, to show that the whole user is replaced and
    // not just name and picture.
    answered.id = 99;
    answered.admin = true;
    const auto outcome = apply_load(lists, user, PortalLoad{portal_load::Home{home_of(answered)}});
    EXPECT_EQ(outcome.avatar_to_load, c.load);
    EXPECT_FALSE(outcome.signed_out);
    EXPECT_EQ(user.name, "New");
    EXPECT_EQ(user.id, 99);
    EXPECT_TRUE(user.admin);
    ASSERT_TRUE(lists.home);
    EXPECT_EQ(lists.home->me.name, "New");
  }
}

TEST(PortalState, ErrorsGoToTheErrorLineExceptA401WhichSignsOut) {
  PortalLists lists;
  api::Me user = user_named("Ann", "");
  lists.load_error = "earlier";
  // A 401 is reported through the outcome alone: the earlier error line stays as it was and the
  // server still counts as reachable.
  auto outcome = apply_load(lists, user, std::unexpected(ApiError::Server{401, "Sign in first."}));
  EXPECT_TRUE(outcome.signed_out);
  EXPECT_EQ(lists.load_error, "earlier");
  EXPECT_TRUE(lists.online);

  // Being unreachable is the error that turns the online flag off. It also replaces the earlier
  // error text.
  outcome = apply_load(lists, user, std::unexpected(ApiError::Unreachable{}));
  EXPECT_FALSE(outcome.signed_out);
  EXPECT_FALSE(lists.online);
  EXPECT_EQ(lists.load_error, "Couldn't reach the server. Check the address and your connection.");

  // A later success turns the flag back on and leaves the error line to the next tab switch.
  apply_load(lists, user, PortalLoad{portal_load::Recordings{}});
  EXPECT_TRUE(lists.online);
  EXPECT_TRUE(lists.recordings);
  EXPECT_TRUE(lists.load_error);
  // A 500 is still an answer from the server, so the flag stays on while the error line takes the
  // server's text.
  apply_load(lists, user, std::unexpected(ApiError::Server{500, "Broken."}));
  EXPECT_TRUE(lists.online);
  EXPECT_EQ(lists.load_error, "Broken.");
  // Choosing a tab clears the old error along with setting the page, so a failure of one list
  // isn't shown over another.
  select_tab(lists, portal_tab::Meetings{MeetingsTab::Anytime});
  EXPECT_FALSE(lists.load_error);
  // The comparison includes the sub-tab, so Meetings with another sub-tab would not be equal.
  EXPECT_EQ(lists.tab, PortalTab(portal_tab::Meetings{MeetingsTab::Anytime}));
}

TEST(PortalState, AMeetingsAnswerKeepsItsSubTabAndTouchesNoOtherList) {
  PortalLists lists;
  api::Me user = user_named("Ann", "");
  // An empty but present list stands for recordings that were loaded before; the check at the end
  // shows they survive.
  lists.recordings.emplace();
  // The user looks at Anytime when the answer for Previous comes in. It must be stored under
  // Previous and must not pass for the list on screen.
  select_tab(lists, portal_tab::Meetings{MeetingsTab::Anytime});
  api::MeetingList previous;
  previous.sessions.emplace_back();
  apply_load(lists, user, PortalLoad{portal_load::Meetings{MeetingsTab::Previous, previous}});
  // Null means not loaded yet, which is different from a loaded list without entries.
  EXPECT_EQ(lists.meetings_for(MeetingsTab::Anytime), nullptr);
  ASSERT_NE(lists.meetings_for(MeetingsTab::Previous), nullptr);
  EXPECT_EQ(lists.meetings_for(MeetingsTab::Previous)->sessions.size(), 1u);
  EXPECT_TRUE(lists.recordings);
  EXPECT_FALSE(lists.home);
}

}  // namespace
}  // namespace kest::portal
