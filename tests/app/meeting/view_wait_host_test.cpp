// Waiting for the host repeats the join request; a lobby answer switches the
// loop to the lobby request.
#include <gtest/gtest.h>

#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

class WaitForHost : public MeetingTest {};

// The join replies are used up in order: join() takes the first wait_host, the first cycle takes
// the second, and the next cycle gets the lobby answer.
TEST_F(WaitForHost, TheJoinIsRepeatedUntilTheLobbyAnswers) {
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"wait_host"})"))
      .on("POST", "/api/m/c1/join", Reply::json(R"({"state":"wait_host"})"))
      .on("POST", "/api/m/c1/join", Reply::json(R"({"state":"waiting","message":"Admitted soon"})"));
  server_.on("GET", "/api/m/c1/lobby", Reply::json(R"({"state":"waiting"})"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::WaitingForHost>(view.state().phase); }));
  lobby_cycle("POST", "/api/m/c1/join");
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::WaitingForHost{}));
  lobby_cycle("POST", "/api/m/c1/join");
  ASSERT_EQ(view.state().phase, MeetingPhase(phase::Waiting{"Admitted soon"}));
  const auto joins = sent("/api/m/c1/join");
  ASSERT_EQ(joins.size(), 3u);
  // A repeat must equal the first request, so nothing in it may change between attempts.
  EXPECT_EQ(joins[1], joins[0]);
  EXPECT_EQ(joins[2], joins[0]);
  // The lobby answer changes the phase at once, but the lobby itself is asked only in the
  // following cycle. After that the join count stays at 3.
  EXPECT_EQ(server_.count("GET", "/api/m/c1/lobby"), 0u);
  lobby_cycle("GET", "/api/m/c1/lobby");
  EXPECT_EQ(server_.count("POST", "/api/m/c1/join"), 3u);
}

TEST_F(WaitForHost, ClosingTheViewEndsTheLoop) {
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"wait_host"})"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::WaitingForHost>(view.state().phase); }));
  // Without this wait the clock could move before the timer exists, and the silence checked below
  // would prove nothing.
  ASSERT_TRUE(wait_until([&] { return lobby_timer_armed(); }));
  const std::size_t before = server_.requests().size();
  views_.clear();
  // The test clock jumps ten seconds, while the 300 ms below are real time in which a stray
  // request could still arrive.
  clock_->advance(10s);
  EXPECT_FALSE(server_.wait_for_requests(before + 1, 300ms));
}

}  // namespace
}  // namespace kest::meeting::testing
