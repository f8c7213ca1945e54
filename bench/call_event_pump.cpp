// The event pump under a flood of data packets: events per second through
// the pump and the channel, and the p99 latency from the session to the UI
// thread while that thread is busy 2 ms in every 10.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "call/engine_call.hpp"
#include "call/scripted_session.hpp"

namespace {

using namespace kest;
using Clock = std::chrono::steady_clock;

void BM_PumpDataFlood(benchmark::State& state) {
  constexpr int packets = 20'000;
  for (auto _ : state) {
    call::testing::ScriptedClient client;
    auto joined = boost::asio::co_spawn(rt::runtime().executor(), call::join_with(client, "ws://x", "t", nullptr),
                                        boost::asio::use_future)
                      .get();
    auto& events = joined->events;
    events.receive(std::chrono::seconds(5));  // MetaChanged
    const auto start = Clock::now();
    std::thread sender([&] {
      for (int n = 0; n < packets; ++n) {
        const auto sent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        client.session->events.push(call::session::DataReceived{std::to_string(sent), "reaction", "bob"});
      }
    });
    std::vector<double> latencies;
    int received = 0;
    auto busy_until = Clock::now();
    while (received + static_cast<int>(events.dropped()) < packets) {
      // The UI thread is busy 2 ms in every 10.
      if (Clock::now() > busy_until + std::chrono::milliseconds(8)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        busy_until = Clock::now();
      }
      auto event = events.receive(std::chrono::seconds(5));
      if (!event) break;
      const auto& data = std::get<call::CallEvent::Data>(event->value);
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      latencies.push_back((now - data.value.get<std::int64_t>()) / 1e3);
      ++received;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    std::ranges::sort(latencies);
    state.counters["events_per_s"] = received / seconds;
    state.counters["p99_latency_us"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    state.counters["dropped"] = static_cast<double>(events.dropped());
  }
}
BENCHMARK(BM_PumpDataFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
