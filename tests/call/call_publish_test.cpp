// The user's own pictures end to end: a call publishes the synthetic camera,
// a screen share of a private Xvfb display and then a film over the LiveKit
// client, and a second call in the room on the fake media server draws each
// of them in its own colours.
// GoogleTest comes before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <cstdlib>

// Before Qt, which defines "slots".
#include "fake_media_server/fake_media_server.hpp"

#include "call/clips.hpp"
#include "call/joined_call.hpp"
#include "call/media/camera.hpp"
#include "call/media/engine_media_host.hpp"
#include "call/private_display.hpp"
#include "call/process_watch.hpp"
#include "call/video_feed.hpp"

// After Qt, whose names Xlib's macros (Status, Bool) would spoil.
#include <X11/Xlib.h>

#include "engine/capture/coloured_window.hpp"

namespace kest::call {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::join_now;
using testing::run;

struct Colour {
  int red, green, blue;
};

Colour at(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &picture.bgra[(std::size_t{y} * picture.width + x) * 4];
  return {p[2], p[1], p[0]};
}

// Lossy video through two colour conversions: within a tenth of each range.
bool near(const Colour& seen, const Colour& wanted) {
  return std::abs(seen.red - wanted.red) <= 25 && std::abs(seen.green - wanted.green) <= 25 &&
         std::abs(seen.blue - wanted.blue) <= 25;
}

std::string text(const Colour& c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// `identity`'s publication that `wanted` picks, as `call` sees it.
std::optional<PublicationView> publication(const Call& call, const std::string& identity,
                                           const std::function<bool(const PublicationView&)>& wanted) {
  for (const auto& participant : call.remote_participants()) {
    if (participant.identity != identity) continue;
    for (const auto& p : participant.publications)
      if (wanted(p)) return p;
  }
  return std::nullopt;
}

// The feed of that publication once it holds a few pictures.
std::shared_ptr<VideoFeed> feed_of(const Call& call, const std::string& identity,
                                   const std::function<bool(const PublicationView&)>& wanted) {
  std::shared_ptr<VideoFeed> feed;
  const bool filled = eventually(
      [&] {
        const auto found = publication(call, identity, wanted);
        feed = found ? call.video_feed(found->sid) : nullptr;
        return feed && feed->count() >= 5;
      },
      40s);
  return filled ? feed : nullptr;
}

class CallPublishTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KEST_FAKE_CAMERA", "1", 1); }
  void TearDown() override {
    for (auto* joined : {&alice_, &bob_})
      if (joined->call) run(joined->call->leave());
    ::unsetenv("KEST_FAKE_CAMERA");
  }

  Joined join(const std::string& identity) {
    auto joined = join_now(server_.url(), server_.token("room", identity));
    if (!joined) ADD_FAILURE() << joined.error();
    return joined ? std::move(*joined) : Joined{};
  }

  test::FakeMediaServer server_;
  Joined alice_, bob_;
};

TEST_F(CallPublishTest, CameraScreenAndFilmReachAnotherCallInTheirColours) {
  testing::PrivateDisplay xvfb;
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
  std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(connection.get(), nullptr);
  engine::testing::ColouredWindow left(connection.get(), 0, 0, 960, 1080, 0x2060C0);
  engine::testing::ColouredWindow right(connection.get(), 960, 0, 960, 1080, 0xE0A020);
  testing::ClipFolder clips;
  ASSERT_TRUE(testing::make_clip(clips / "holiday.mkv",
                                 {.colour = "0x20C060", .width = 320, .height = 180, .seconds = 30, .sound = true}));

  alice_ = join("alice");
  bob_ = join("bob");
  ASSERT_TRUE(alice_.call && bob_.call);

  auto camera = start_system_camera(camera::fake_id, std::make_shared<VideoFeed>(), false, false);
  ASSERT_TRUE(camera) << camera.error();
  const auto camera_published = run(alice_.call->publish_camera(std::move(*camera)));
  ASSERT_TRUE(camera_published) << camera_published.error();
  const auto screen_shared = run(alice_.call->share_screen(false));
  ASSERT_TRUE(screen_shared) << screen_shared.error();

  // The camera's top stripe: six bars that move, so each bar's colour is
  // looked for along the row.
  const auto camera_feed =
      feed_of(*bob_.call, "alice", [](const PublicationView& p) { return p.source == TrackSource::Camera; });
  ASSERT_TRUE(camera_feed) << "bob got no picture of alice's camera";
  const std::vector<Colour> bars{{40, 40, 90},   {200, 40, 90}, {40, 200, 90},
                                 {200, 200, 90}, {40, 40, 200}, {200, 40, 200}};
  std::string seen;
  EXPECT_TRUE(eventually(
      [&] {
        const auto picture = camera_feed->picture();
        const std::uint32_t row = picture->height * 20 / 360;
        seen.clear();
        bool every = true;
        for (const auto& bar : bars) {
          bool found = false;
          for (std::uint32_t x = 0; x < picture->width && !found; ++x) found = near(at(*picture, x, row), bar);
          if (!found) seen += " missing " + text(bar);
          every = every && found;
        }
        return every;
      },
      20s))
      << seen;

  const auto screen_feed = feed_of(*bob_.call, "alice", [](const PublicationView& p) { return p.name == "screen"; });
  ASSERT_TRUE(screen_feed) << "bob got no picture of alice's screen";
  EXPECT_TRUE(eventually(
      [&] {
        const auto picture = screen_feed->picture();
        const std::uint32_t row = picture->height * 5 / 6;
        const Colour l = at(*picture, picture->width / 4, row), r = at(*picture, picture->width * 3 / 4, row);
        seen = text(l) + " | " + text(r);
        return near(l, {0x20, 0x60, 0xC0}) && near(r, {0xE0, 0xA0, 0x20});
      },
      20s))
      << seen;

  // A film takes the screen share's place.
  const auto film_shared = run(alice_.call->share_film(clips / "holiday.mkv"));
  ASSERT_TRUE(film_shared) << film_shared.error();
  const auto film_feed = feed_of(*bob_.call, "alice", [](const PublicationView& p) {
    return p.name == "film:holiday" && p.source == TrackSource::ScreenShare;
  });
  ASSERT_TRUE(film_feed) << "bob got no picture of alice's film";
  EXPECT_TRUE(eventually(
      [&] {
        const auto picture = film_feed->picture();
        const Colour c = at(*picture, picture->width / 4, picture->height / 4);
        seen = text(c);
        return near(c, {0x20, 0xC0, 0x60});
      },
      20s))
      << seen;
  EXPECT_TRUE(eventually(
      [&] { return !publication(*bob_.call, "alice", [](const PublicationView& p) { return p.name == "screen"; }); }));
  run(alice_.call->stop_film());
}

}  // namespace
}  // namespace kest::call
