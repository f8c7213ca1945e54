/*
 * Pins down a bounded queue that carries call events from one sender to one receiver, possibly on
 * another thread. Events go in with send and come out in order through try_receive or the waiting
 * receive, and destroying either end is how the other learns that it is over. When the queue is
 * full, data events give way to make room and the receiver counts the losses. The last test covers
 * the words given to end reason numbers.
 */
#include "call/event_channel.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace kest::call {
namespace {

CallEvent data(int n) { return {CallEvent::Data{"reaction", Json(n), "bob"}}; }

int data_number(const CallEvent& event) { return std::get<CallEvent::Data>(event.value).value.get<int>(); }

TEST(EventChannel, EventsArriveInOrderAndTheEndFollowsTheLast) {
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.send({CallEvent::MetaChanged{}}));
  ASSERT_TRUE(sender.send({CallEvent::Ended{"left"}}));
  { EventSender gone = std::move(sender); }
  // The sender is already destroyed here, but two events still wait. The channel counts as closed
  // only once they are taken, so a reader that stops on closed() does not lose the ending.
  EXPECT_FALSE(receiver.closed());
  EXPECT_TRUE(std::holds_alternative<CallEvent::MetaChanged>(receiver.try_receive()->value));
  EXPECT_EQ(std::get<CallEvent::Ended>(receiver.try_receive()->value).reason, "left");
  EXPECT_TRUE(receiver.closed());
  EXPECT_FALSE(receiver.try_receive());
}

TEST(EventChannel, AFullChannelDropsTheOldestDataEventsAndNeverALifecycleEvent) {
  auto [sender, receiver] = make_event_channel(4);
  sender.send({CallEvent::MetaChanged{}});
  sender.send(data(1));
  sender.send({CallEvent::ParticipantsChanged{}});
  sender.send(data(2));
  sender.send(data(3));                          // drops 1
  sender.send({CallEvent::Reconnecting{true}});  // drops 2
  sender.send(data(4));                          // drops 3
  sender.send({CallEvent::Ended{"lost"}});       // drops 4
  sender.send(data(5));                          // nothing older to drop: 5 itself
  sender.send({CallEvent::Redraw{}});            // kept beyond the capacity
  EXPECT_EQ(receiver.dropped(), 5u);

  // Only variant indexes are compared, so the default Reconnecting{} below matches the
  // Reconnecting{true} that was sent.
  std::vector<std::size_t> kinds;
  while (auto event = receiver.try_receive()) kinds.push_back(event->value.index());
  const std::vector<std::size_t> expected{
      CallEvent::Value(CallEvent::MetaChanged{}).index(), CallEvent::Value(CallEvent::ParticipantsChanged{}).index(),
      CallEvent::Value(CallEvent::Reconnecting{}).index(), CallEvent::Value(CallEvent::Ended{}).index(),
      CallEvent::Value(CallEvent::Redraw{}).index()};
  EXPECT_EQ(kinds, expected);
}

TEST(EventChannel, KeepsTheNewestDataWhenOnlyDataFloods) {
  auto [sender, receiver] = make_event_channel(3);
  for (int n = 1; n <= 10; ++n) sender.send(data(n));
  std::vector<int> kept;
  while (auto event = receiver.try_receive()) kept.push_back(data_number(*event));
  // From the fourth send on, each event pushes out the oldest: 4 removes 1, and so on until 10
  // removes 7.
  EXPECT_EQ(kept, (std::vector<int>{8, 9, 10}));
  EXPECT_EQ(receiver.dropped(), 7u);
}

TEST(EventChannel, SendReportsTheReceiverGone) {
  auto [sender, receiver] = make_event_channel();
  { EventReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send({CallEvent::Redraw{}}));
}

TEST(EventChannel, TheWakerRunsWhenTheQueueFillsAfterBeingEmptyAndAtTheEnd) {
  auto [sender, receiver] = make_event_channel();
  std::atomic<int> wakes = 0;
  receiver.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  sender.send({CallEvent::Redraw{}});
  sender.send({CallEvent::Redraw{}});  // the queue was not empty: no second wake
  EXPECT_EQ(wakes, 1);
  // Emptying the queue arms the waker again, so the next send wakes once more.
  while (receiver.try_receive()) {}
  sender.send({CallEvent::Redraw{}});
  EXPECT_EQ(wakes, 2);
  { EventSender gone = std::move(sender); }
  // The last Redraw is still queued, so this wake comes from the sender's end and not from an
  // empty queue filling.
  EXPECT_EQ(wakes, 3);
}

TEST(EventChannel, AWakerSetWhileEventsWaitRunsAtOnce) {
  auto [sender, receiver] = make_event_channel();
  sender.send({CallEvent::Redraw{}});
  int wakes = 0;
  // Without this immediate run the waiting event could go unnoticed, as a later send finds the
  // queue not empty and wakes nobody.
  receiver.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
}

TEST(EventChannel, ReceiveWaitsForAnotherThreadsEvent) {
  auto [sender, receiver] = make_event_channel();
  std::thread producer([&] { sender.send({CallEvent::ScreenShareEnded{}}); });
  auto event = receiver.receive(std::chrono::seconds(10));
  // Join before the assertion: a failed ASSERT returns, and destroying a joinable thread ends the
  // program.
  producer.join();
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<CallEvent::ScreenShareEnded>(event->value));
}

TEST(EndReason, EveryReasonNumberHasItsWord) {
  const std::vector<std::pair<std::int64_t, std::string_view>> cases{
      {0, "lost"}, {1, "left"}, {2, "elsewhere"}, {3, "lost"},   {4, "removed"}, {5, "ended"}, {6, "lost"},
      {7, "lost"}, {8, "lost"}, {9, "lost"},      {10, "ended"}, {11, "lost"},   {-1, "lost"}, {1000, "lost"}};
  for (const auto& [reason, word] : cases) EXPECT_EQ(end_reason_word(reason), word) << reason;
}

}  // namespace
}  // namespace kest::call
