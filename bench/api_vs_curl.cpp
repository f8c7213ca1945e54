// Time per request of our client against the fake server, as a multiple of
// the curl command-line tool making the same requests in the same run (one
// curl process for all of them, so both reuse one connection).
#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/api/api_client.hpp"
#include "support/fake_kest_server.hpp"

extern char** environ;

namespace {

using namespace kest;
using Clock = std::chrono::steady_clock;

constexpr int requests = 500;

// Runs curl with `requests` GETs of `url`; false when it fails.
bool run_curl(const std::string& url) {
  std::vector<std::string> args = {
      "curl", "-s", "-f", "-H", "Accept: application/json", "-A", std::string(api::ApiClient::user_agent)};
  for (int i = 0; i < requests; ++i) {
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(url);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_RequestTimeAgainstCurl(benchmark::State& state) {
  test::FakeKestServer server;
  server.on(
      "GET", "/api/v1/hello",
      test::Reply::json(R"({"app":"kest","name":"B","version":"1","csrf":"t","registration":true,"setup":false})"));
  const api::ApiClient client(server.base(), {});
  test::run_io(client.get("/api/v1/hello"));

  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < requests; ++i)
      if (!test::run_io(client.get("/api/v1/hello"))) state.SkipWithError("client request failed");
    const double ours = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / requests;

    start = Clock::now();
    if (!run_curl(server.base() + "/api/v1/hello")) state.SkipWithError("curl failed");
    const double curl = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / requests;

    state.counters["ours_us_per_request"] = ours;
    state.counters["curl_us_per_request"] = curl;
    state.counters["ratio"] = ours / curl;
  }
}
BENCHMARK(BM_RequestTimeAgainstCurl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
