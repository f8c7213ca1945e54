/*
 * Exercises the scripted call through the same interface a real one has: a joiner gives the call
 * and its event receiver, operations are awaited, and events are read back. Each `run` drives its
 * awaitable to the end before it returns, so whatever an operation sent is already queued and
 * try_receive needs no waiting. The tests compare the recorded operations, the state the call
 * reports and the order of its events.
 */
#include "support/scripted_call/scripted_call.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kest::test {
namespace {

namespace asio = boost::asio;

// Runs one awaitable to its end on a context of the test's own.
template <typename T>
T run(asio::awaitable<T> task) {
  // A fresh context for each task; run() returns once no work is left. The task must be able to
  // finish on this context, since the result is read straight afterwards.
  asio::io_context context;
  std::optional<T> result;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr failure, T value) {
    // The exception leaves through context.run() and reaches the test, so the empty result is not
    // dereferenced after a failure.
    if (failure) std::rethrow_exception(failure);
    result.emplace(std::move(value));
  });
  context.run();
  return std::move(*result);
}

// A separate overload because the completion handler of a void awaitable receives only the
// exception, and there is no value to store.
void run(asio::awaitable<void> task) {
  asio::io_context context;
  asio::co_spawn(context, std::move(task), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.run();
}

TEST(ScriptedCall, JoinHandsOutTheCallAndItsEventsOnce) {
  auto scripted = ScriptedCall::create();
  auto preview = std::make_shared<call::VideoFeed>();
  auto joined = run(scripted->joiner()("ws://127.0.0.1:7880", "token-1", preview));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->call.get(), scripted.get());
  EXPECT_EQ(scripted->preview(), preview);
  scripted->push({call::CallEvent::MetaChanged{call::Meta::parse(R"({"topic":"Standup"})")}});
  auto first = joined->events.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<call::CallEvent::MetaChanged>(first->value).meta.topic, "Standup");
  // The event receiver went out with the first join, so a second one fails.
  EXPECT_FALSE(run(scripted->joiner()("ws://127.0.0.1:7880", "token-1", preview)));
  EXPECT_EQ(scripted->operations("join").front().args, (std::vector<std::string>{"ws://127.0.0.1:7880", "token-1"}));
}

TEST(ScriptedCall, RecordsOperationsAndAppliesThemAsTheEngineDoes) {
  auto scripted = ScriptedCall::create();
  auto joined = run(scripted->joiner()("ws://x", "t", nullptr));
  ASSERT_TRUE(joined);
  call::Call& call = *joined->call;

  // The scripted failure applies to one call only. The failed attempt is still recorded, which is
  // why "true" appears twice in the expected list, but it leaves the microphone unset.
  scripted->fail_next("set_microphone", "This computer's audio couldn't be opened.");
  EXPECT_EQ(run(call.set_microphone(true)).error(), "This computer's audio couldn't be opened.");
  EXPECT_FALSE(call.microphone());
  EXPECT_FALSE(joined->events.try_receive());  // a failure sends nothing

  EXPECT_TRUE(run(call.set_microphone(true)));
  EXPECT_TRUE(run(call.set_microphone(false)));
  // Turning the microphone off after it was on mutes it: the value remains, with its flag set.
  ASSERT_TRUE(call.microphone());
  EXPECT_TRUE(call.microphone()->muted);
  EXPECT_TRUE(std::holds_alternative<call::CallEvent::ParticipantsChanged>(joined->events.try_receive()->value));

  run(call.send_data("reaction", call::Json{{"emoji", "👍"}}, false));
  call.request_videos({{"bob", true}, {"ann", false}});
  call.set_quality(call::Quality::Low);
  EXPECT_EQ(call.quality(), call::Quality::Low);
  run(call.leave());

  // Operations appear in call order. The requested videos are listed by name, ann before bob,
  // although bob was passed first, and the quality is recorded as its number.
  const std::vector<CallOperation> expected{
      {"join", {"ws://x", "t"}},
      {"set_microphone", {"true"}},
      {"set_microphone", {"true"}},
      {"set_microphone", {"false"}},
      {"send_data", {"reaction", R"({"emoji":"👍"})", "false"}},
      {"request_videos", {"ann:false", "bob:true"}},
      {"set_quality", {"0"}},
      {"leave", {}},
  };
  EXPECT_EQ(scripted->operations(), expected);
  // Drains everything the earlier operations queued, since the end sent by leave() must be the
  // last event.
  std::optional<call::CallEvent> last;
  while (auto event = joined->events.try_receive()) last = std::move(event);
  EXPECT_EQ(std::get<call::CallEvent::Ended>(last->value).reason, "left");
}

TEST(ScriptedCall, EndingTheEventsClosesTheChannelAfterWhatIsQueued) {
  auto scripted = ScriptedCall::create();
  auto joined = run(scripted->joiner()("ws://x", "t", nullptr));
  scripted->push({call::CallEvent::Redraw{}});
  scripted->end_events();
  // A queued event keeps the receiver open; it counts as closed once that event has been taken.
  EXPECT_FALSE(joined->events.closed());
  EXPECT_TRUE(joined->events.try_receive());
  EXPECT_TRUE(joined->events.closed());
}

}  // namespace
}  // namespace kest::test
