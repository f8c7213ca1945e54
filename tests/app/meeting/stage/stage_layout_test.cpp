// The choice of layout, the participant selections and the video plan read
// off the same layout, so that the plan asks for exactly the tiles shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/meeting/stage/stage_layout.hpp"

namespace kest::meeting {
namespace {

struct Person {
  std::string identity;
  bool is_me = false;
  bool camera = true;
  bool sharing = false;
};

std::vector<Person> people(std::size_t count) {
  std::vector<Person> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({i == 0 ? "me" : "p" + std::to_string(i), i == 0});
  return out;
}

std::vector<std::string> identities(const std::vector<const Person*>& list) {
  std::vector<std::string> out;
  for (const Person* p : list) out.push_back(p->identity);
  return out;
}

struct Stage {
  std::vector<Person> list;
  StageChoices choices{1200, 700};
  bool hide_self = false, hide_non_video = false;
  std::vector<std::string> spotlighted;
  std::optional<std::string> active;
  std::vector<const Person*> presenters;

  StageLayout<Person> layout() const {
    const std::span<const Person> all(list);
    const auto visible = visible_participants(all, hide_self, hide_non_video);
    return lay_out_stage(choices, all, visible, featured_participant(all, spotlighted, active), presenters);
  }
  VideoPlan plan() const { return video_plan(layout()); }
};

std::vector<std::string> tile_ids(const StageLayout<Person>& layout) {
  std::vector<std::string> out;
  for (const auto& tile : layout.tiles) out.push_back(tile.participant->identity);
  return out;
}

TEST(VisibleParticipants, HideRules) {
  auto list = people(3);
  list[0].camera = false;
  list[2].camera = false;
  const std::span<const Person> all(list);
  EXPECT_EQ(identities(visible_participants(all, true, false)), (std::vector<std::string>{"p1", "p2"}));
  // The user's own tile stays without a camera; a remote one without goes.
  EXPECT_EQ(identities(visible_participants(all, false, true)), (std::vector<std::string>{"me", "p1"}));
  // Alone, the user always sees their own tile.
  const std::vector<Person> alone = people(1);
  EXPECT_EQ(visible_participants(std::span<const Person>(alone), true, true).size(), 1u);
  EXPECT_TRUE(visible_participants(std::span<const Person>(), true, true).empty());
}

TEST(FeaturedParticipant, SearchOrder) {
  const auto list = people(4);
  const std::span<const Person> all(list);
  EXPECT_EQ(featured_participant(all, {"p3", "p2"}, "p1")->identity, "p3");
  // A spotlighted person who left: the active speaker, never the second entry.
  EXPECT_EQ(featured_participant(all, {"gone", "p2"}, "p1")->identity, "p1");
  EXPECT_EQ(featured_participant(all, {"gone"}, std::nullopt)->identity, "p1");
  const auto alone = people(1);
  EXPECT_EQ(featured_participant(std::span<const Person>(alone), {}, std::nullopt)->identity, "me");
  EXPECT_EQ(featured_participant(std::span<const Person>(), {}, "x"), nullptr);
}

TEST(Spotlight, StringsOfTheArrayOnly) {
  EXPECT_EQ(spotlight(nlohmann::json::parse(R"({"spotlight":[3,null,"b","c"]})")),
            (std::vector<std::string>{"b", "c"}));
  for (const char* text : {R"([])", R"({"spotlight":"a"})", R"({"spotlight":[]})", R"({})", R"(7)"})
    EXPECT_TRUE(spotlight(nlohmann::json::parse(text)).empty()) << text;
}

TEST(StageLayout, LayoutChoiceOrder) {
  Stage stage{people(5)};
  EXPECT_EQ(stage.layout().kind, StageKind::Gallery);
  stage.choices.speaker_view = true;
  EXPECT_EQ(stage.layout().kind, StageKind::Speaker);
  stage.list[3].sharing = true;
  EXPECT_EQ(stage.layout().kind, StageKind::Share);
  stage.choices.theater = true;
  const auto theater = stage.layout();
  EXPECT_EQ(theater.kind, StageKind::Theater);
  EXPECT_FALSE(theater.pages.prev || theater.pages.next);
  EXPECT_EQ(theater.sharer->identity, "p3");
}

TEST(StageLayout, SharerHiddenFromTheStageStillShares) {
  Stage stage{people(4)};
  stage.hide_non_video = true;
  stage.list[2].camera = false;
  stage.list[2].sharing = true;
  stage.list[3].sharing = true;
  const auto layout = stage.layout();
  EXPECT_EQ(layout.kind, StageKind::Share);
  EXPECT_EQ(layout.sharer->identity, "p2");
  EXPECT_EQ(tile_ids(layout), (std::vector<std::string>{"me", "p1", "p3"}));
}

// Register line 15: whatever the layout, the plan holds exactly the
// identities of the tiles drawn; across counts, sizes, pages and layouts.
TEST(VideoPlan, AsksForExactlyTheTilesShown) {
  for (std::size_t count : {1u, 2u, 5u, 9u, 26u, 49u, 1000u}) {
    for (const auto& [w, h] : {std::pair{760.0f, 404.0f}, {1920.0f, 964.0f}, {924.0f, 600.0f}}) {
      for (int mode = 0; mode < 4; ++mode) {
        for (std::size_t page : {0u, 1u, 40u}) {
          Stage stage{people(count), {w, h}};
          stage.choices.gallery_size = 25;
          stage.choices.gallery_page = page;
          stage.choices.speaker_view = mode == 1;
          if (mode == 2 && count > 1) stage.list[1].sharing = true;
          stage.choices.theater = mode == 3;
          for (std::size_t i = 0; i < std::min<std::size_t>(count, 12); ++i) stage.presenters.push_back(&stage.list[i]);
          if (stage.presenters.size() > 10) stage.presenters.resize(10);
          const auto layout = stage.layout();
          const VideoPlan plan = video_plan(layout);
          auto shown = tile_ids(layout);
          std::sort(shown.begin(), shown.end());
          shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
          std::vector<std::string> planned;
          for (const auto& [identity, high] : plan) planned.push_back(identity);
          EXPECT_EQ(planned, shown) << count << " in " << w << "x" << h << " mode " << mode << " page " << page;
        }
      }
    }
  }
}

TEST(VideoPlan, QualityByLayout) {
  Stage four{people(4)};
  for (const auto& [identity, high] : four.plan()) EXPECT_TRUE(high) << identity;
  Stage five{people(5)};
  for (const auto& [identity, high] : five.plan()) EXPECT_FALSE(high) << identity;
  // 26 visible, page size 25, second page: one tile, in high quality.
  Stage second{people(26)};
  second.choices.gallery_page = 1;
  EXPECT_EQ(second.plan(), (VideoPlan{{"p25", true}}));
  // A page index past the end plans the last page and leaves the index.
  second.choices.gallery_page = 7;
  EXPECT_EQ(second.plan(), (VideoPlan{{"p25", true}}));

  Stage speaker{people(12)};
  speaker.choices.speaker_view = true;
  speaker.active = "p4";
  const VideoPlan plan = speaker.plan();
  EXPECT_TRUE(plan.at("p4"));
  EXPECT_EQ(std::count_if(plan.begin(), plan.end(), [](const auto& e) { return e.second; }), 1);
  // 1200 wide: 6 strip tiles fit, plus the featured tile.
  EXPECT_EQ(plan.size(), 7u);

  Stage share{people(9)};
  share.list[5].sharing = true;
  const VideoPlan shared = share.plan();
  EXPECT_EQ(shared.size(), 5u);  // floor((676 + 8) / 131.75) = 5 column tiles
  for (const auto& [identity, high] : shared) EXPECT_FALSE(high);
}

TEST(VideoPlan, EveryoneHiddenPlansNothing) {
  Stage stage{people(3)};
  stage.hide_self = true;
  stage.hide_non_video = true;
  for (Person& p : stage.list) p.camera = false;
  EXPECT_TRUE(stage.plan().empty());
  stage.choices.speaker_view = true;
  // The featured person comes from the whole list and keeps its tile.
  EXPECT_EQ(stage.plan(), (VideoPlan{{"p1", true}}));
}

}  // namespace
}  // namespace kest::meeting
