// 100 requests at once on one client while one of them is never answered: the
// other 99 must finish, and their p99 latency is reported as a multiple of a
// single request's latency.
#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/api/api_client.hpp"
#include "support/fake_kest_server.hpp"

namespace {

using namespace kest;
using Clock = std::chrono::steady_clock;

// Each pass times 50 requests one after another, then puts one unanswered request and 99 ordinary
// ones on the runtime's executor together. Futures bring the finishing times back to the benchmark
// thread. The 99 latencies are counted from one common start, so they include the time spent
// spawning and queueing. The unanswered request is looked at only after the others are collected,
// and then waited for until it ends.
constexpr int requests = 100;

// Takes a copy, so the caller's order survives the sort. The list must not be empty; for the 50
// single timings it returns index 25, the upper of the two middle values.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void BM_ConcurrentRequestsWithOneNeverAnswered(benchmark::State& state) {
  test::FakeKestServer server;
  server.on("GET", "/api/v1/home", test::Reply::json(R"({"ok":true})"));
  server.on("GET", "/never", test::Reply::never_answer());
  const api::ApiClient client(server.base(), {});
  test::run_io(client.get("/api/v1/home"));  // connection set up outside the measurement

  for (auto _ : state) {
    std::vector<double> single;
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      if (!test::run_io(client.get("/api/v1/home"))) state.SkipWithError("a single request failed");
      single.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    net::Request stuck;
    stuck.url = client.url("/never");
    // Bounds the never.get() below, which blocks until this request ends.
    stuck.timeout = std::chrono::seconds(3);
    const auto start = Clock::now();
    auto never =
        boost::asio::co_spawn(rt::runtime().executor(), client.send(std::move(stuck)), boost::asio::use_future);
    std::vector<std::future<Clock::time_point>> pending;
    // Starts at 1 because the unanswered request takes one of the 100 places.
    for (int i = 1; i < requests; ++i) {
      pending.push_back(boost::asio::co_spawn(
          rt::runtime().executor(),
          [client]() -> boost::asio::awaitable<Clock::time_point> {
            auto answer = co_await client.get("/api/v1/home");
            // The time is taken inside the coroutine, so the order in which the futures are read
            // below does not distort it; max() marks a failed request.
            co_return answer ? Clock::now() : Clock::time_point::max();
          }(),
          boost::asio::use_future));
    }
    std::vector<double> latencies;
    for (auto& p : pending) {
      const auto done = p.get();
      if (done == Clock::time_point::max()) state.SkipWithError("one of the 99 requests failed");
      latencies.push_back(std::chrono::duration<double, std::micro>(done - start).count());
    }
    std::ranges::sort(latencies);
    // With 99 values, 0.99 * 98 = 97.02 is cut to index 97, the second slowest.
    const double p99 = latencies[static_cast<std::size_t>(0.99 * (latencies.size() - 1))];
    // A zero wait only polls. It has to come before get(), which would block until the request has
    // ended.
    const bool never_pending = never.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    const bool never_failed = !never.get().has_value();

    state.counters["finished"] = static_cast<double>(latencies.size());
    state.counters["single_us"] = median(single);
    state.counters["p99_us"] = p99;
    state.counters["p99_ratio"] = p99 / median(single);
    state.counters["never_still_pending_when_99_done"] = never_pending ? 1 : 0;
    state.counters["never_ended_unreachable"] = never_failed ? 1 : 0;
  }
}
BENCHMARK(BM_ConcurrentRequestsWithOneNeverAnswered)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
