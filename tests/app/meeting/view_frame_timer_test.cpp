// The frame timer on a clock moved by hand: its period, the pictures it
// turns into images, notices and reactions expiring, particles and banners.
#include <gtest/gtest.h>

#include "app/meeting/meeting_fixture.hpp"
#include "call/video_feed.hpp"

namespace kest::meeting::testing {
namespace {

// Checks the work a view does on its periodic tick by advancing a fake clock by exact amounts.
// Each tick turns new camera pictures into images, drops expired notices and reactions, moves
// particles, changes banners and then sets the next delay. The tests put something into the view,
// advance the clock and read the state, so what they see depends on the total time advanced.
// Metadata events switch the theater on and off, which changes the period.
class FrameTimer : public MeetingTest {};

call::Picture picture(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // The byte count is separate from the dimensions so that a test can build a picture whose buffer
  // doesn't match its size.
  return call::Picture{std::vector<std::uint8_t>(bytes, 0x80), width, height};
}

TEST_F(FrameTimer, TicksEvery33MillisecondsAnd16InTheTheater) {
  MeetingView& view = prejoined_view();
  ASSERT_EQ(clock_->pending_delays(), std::vector<std::chrono::milliseconds>{33ms});
  call::Meta theater;
  theater.state = call::Json{{"theater", true}};
  view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{theater}});
  // The pending delay isn't cut short when the theater starts: the 33 ms tick has to fire first,
  // and the delay set after it is 16 ms. Leaving the theater works the same way.
  clock_->advance(33ms);
  EXPECT_EQ(clock_->pending_delays(), std::vector<std::chrono::milliseconds>{16ms});
  view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{call::Meta{}}});
  clock_->advance(16ms);
  EXPECT_EQ(clock_->pending_delays(), std::vector<std::chrono::milliseconds>{33ms});
}

TEST_F(FrameTimer, NoticesAndReactionsExpireAtTheFirstWholeSecondPastTheirLife) {
  MeetingView& view = prejoined_view();
  view.toast("first");
  clock_->advance(100ms);
  view.send_reaction("👍");
  // The notice is now 5.9 s old and still shown. The next step makes it 7.1 s old and gone, with
  // the reaction at 7 s; four seconds later the reaction, at 11 s, has gone too.
  clock_->advance(5800ms);
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"first"});
  clock_->advance(1200ms);
  EXPECT_TRUE(view.state().notices.empty());
  EXPECT_EQ(view.state().reactions.size(), 1u);
  clock_->advance(4s);
  EXPECT_TRUE(view.state().reactions.empty());
}

TEST_F(FrameTimer, TheSoundSystemsLossStaysNoticedUntilItIsBack) {
  MeetingView& view = prejoined_view();
  const std::string gone =
      "This computer's audio stopped working. Sound comes back by itself when the sound system returns.";
  view.on_call_event(call::CallEvent{call::CallEvent::SoundAvailable{false}});
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{gone});
  // Neither its age nor three later notices take it away.
  for (const char* text : {"one", "two", "three"}) view.toast(text);
  clock_->advance(7s);
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{gone});
  view.on_call_event(call::CallEvent{call::CallEvent::SoundAvailable{false}});  // told again: still one
  view.toast("four");
  EXPECT_EQ(notice_texts(view), (std::vector<std::string>{gone, "four"}));
  view.on_call_event(call::CallEvent{call::CallEvent::SoundAvailable{true}});
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"four"});
}

TEST_F(FrameTimer, PicturesBecomeImagesOnlyWhenNewAndWhole) {
  auto bob_camera = std::make_shared<call::VideoFeed>();
  // The feed is registered under the track id that Bob's publication names below, which is how his
  // camera is matched to its pictures.
  call_->set_video_feed("TR_cam", bob_camera);
  call_->set_remote_participants(
      {{.identity = "bob", .name = "Bob", .publications = {{.sid = "TR_cam", .source = call::TrackSource::Camera}}}});
  MeetingView& view = in_call_view();
  view.refresh_participants();
  ASSERT_EQ(view.state().participants.size(), 2u);
  clock_->advance(33ms);
  EXPECT_FALSE(view.state().feeds.contains("bob:cam"));  // no picture yet

  // Four bytes a pixel make 4 × 2 × 4 = 32 bytes for a whole picture; the 31 bytes stored later
  // are refused, so the count and the image stay.
  bob_camera->store(picture(4, 2, 4 * 2 * 4));
  clock_->advance(33ms);
  ASSERT_TRUE(view.state().feeds.contains("bob:cam"));
  EXPECT_EQ(view.state().feeds.at("bob:cam").count, 1u);
  EXPECT_EQ(view.state().feeds.at("bob:cam").image.size(), QSize(4, 2));

  bob_camera->store(picture(4, 2, 4 * 2 * 4 - 1));  // one byte short: dropped
  clock_->advance(33ms);
  EXPECT_EQ(view.state().feeds.at("bob:cam").count, 1u);

  call_->set_remote_participants({});
  view.refresh_participants();
  clock_->advance(33ms);
  // The stored image goes on the tick after the participant has left the list.
  EXPECT_FALSE(view.state().feeds.contains("bob:cam"));
}

TEST_F(FrameTimer, ParticlesFlyAndBannersTakeTurnsInTheTheater) {
  MeetingView& view = prejoined_view();
  call::Meta theater;
  theater.state = call::Json{{"theater", true}};
  view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{theater}});
  view.spawn_reaction("bob", "a");
  view.spawn_reaction("cy", "b");
  // Nine particles for each of the two reactions.
  ASSERT_EQ(view.state().particles.size(), 18u);
  clock_->advance(33ms);
  ASSERT_TRUE(view.state().banner);
  EXPECT_EQ(view.state().banner->banner.emoji, "a");
  // The first banner came up on the 33 ms tick, so it has been shown for 2.9 s here. Another 50 ms
  // takes it past its turn and the second banner follows.
  clock_->advance(2900ms);
  EXPECT_EQ(view.state().banner->banner.emoji, "a");
  clock_->advance(50ms);
  EXPECT_EQ(view.state().banner->banner.emoji, "b");
  clock_->advance(2s);
  float longest = 0;
  for (const auto& particle : view.state().particles) longest = std::max(longest, particle.delay + particle.life);
  // The clock stands at 4.983 s, so any particle left has at most about 5.1 s of delay and life
  // together. At 7.983 s none remain, and the second banner has ended as well.
  EXPECT_LT(longest, 5.1f);
  clock_->advance(3s);
  EXPECT_TRUE(view.state().particles.empty());
  EXPECT_FALSE(view.state().banner);
}

}  // namespace
}  // namespace kest::meeting::testing
