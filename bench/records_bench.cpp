// Reading a 10,000-meeting list answer: our parse + strict record reading
// against nlohmann-json's bare parse of the same text. The ratio counter is
// our throughput over nlohmann's (1.0 = as fast as the bare parse).
// Beside it, parsing one object of 10k, 100k and 1M members, which must take
// time linear in the member count (the fitted complexity and ns_per_member);
// its ratio counter compares it with nlohmann-json's parse into a sorted map
// (n log n), so that figures from a loaded machine can still be judged.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/api/records.hpp"
#include "core/json/generated_json.hpp"
#include "core/json/json.hpp"

namespace {

using kest::api::Json;
using kest::api::MeetingList;

constexpr int meeting_count = 10'000;

std::string meeting_list_text() {
  std::string text = R"({"meetings":[)";
  for (int i = 0; i < meeting_count; ++i) {
    const long code = 100'000'000L + i * 7919L;
    text +=
        fmt::format(R"({{"id":{0},"code":"{1}","pretty":"{2} {3} {4}","topic":"Weekly planning meeting number {0}",)"
                    R"("agenda":"Go through the board, then open questions","kind":"{5}","start":{6},"duration":{7},)"
                    R"("recurrence":"{8}","passcode":"{9}","url":"https://kest.example.org/j/{1}?pwd=x{0}",)"
                    R"("live":{10},"theater":{11},"at":null,"host":"Ann Example"}}{12})",
                    i, code, code / 1'000'000, code / 1000 % 1000, code % 1000, i % 3 == 0 ? "scheduled" : "instant",
                    i % 3 == 0 ? R"("2026-03-01T09:30:00Z")" : "null", 30 + i % 90,
                    i % 5 == 0 ? "Every week on Monday" : "", i % 2 == 0 ? "" : "481516",
                    i % 17 == 0 ? "true" : "false", i % 11 == 0 ? "true" : "false", i + 1 < meeting_count ? "," : "");
  }
  text += R"(],"sessions":[)";
  for (int i = 0; i < 100; ++i) {
    text += fmt::format(R"({{"id":{0},"meetingId":{1},"topic":"Weekly planning","started":"2026-02-0{2}T09:30:00Z",)"
                        R"("seconds":{3},"people":{4}}}{5})",
                        i, i * 3, 1 + i % 9, 600 + i, 2 + i % 9, i + 1 < 100 ? "," : "");
  }
  return text + "]}";
}

const std::string& text() {
  static const std::string value = meeting_list_text();
  return value;
}

bool read_list(const std::string& source) {
  auto value = kest::json::parse(source);
  if (!value) return false;
  auto list = kest::api::read_record<MeetingList>(std::move(*value));
  benchmark::DoNotOptimize(list);
  return list && list->meetings.size() == meeting_count && list->sessions.size() == 100;
}

void BM_NlohmannBareParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannBareParse)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadMeetingList(benchmark::State& state) {
  for (auto _ : state) {
    if (!read_list(text())) state.SkipWithError("the meeting list did not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ParseAndReadMeetingList)->Unit(benchmark::kMillisecond);

// Both paths in turn on the same text, so that one run gives the ratio.
void BM_ThroughputRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration bare{}, ours{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(Json::parse(text()));
    const auto middle = Clock::now();
    if (!read_list(text())) state.SkipWithError("the meeting list did not read");
    const auto end = Clock::now();
    bare += middle - start;
    ours += end - middle;
  }
  state.counters["ours_over_nlohmann"] =
      std::chrono::duration<double>(bare).count() / std::chrono::duration<double>(ours).count();
  state.counters["text_MiB"] = static_cast<double>(text().size()) / (1 << 20);
}
BENCHMARK(BM_ThroughputRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseObjectOfManyMembers(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto members = static_cast<std::size_t>(state.range(0));
  const std::string source = kest::json::testing::object_of_keys(members);
  // Far past the default caps, which refuse such an object at once.
  const kest::json::Limits limits{.members = members, .values = members + 1};
  Clock::duration ours{}, map{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto value = kest::json::parse(source, limits);
    ours += Clock::now() - start;
    if (!value || value->size() != members) state.SkipWithError("the object did not parse");
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    const auto map_start = Clock::now();
    benchmark::DoNotOptimize(nlohmann::json::parse(source));
    map += Clock::now() - map_start;
    state.ResumeTiming();
  }
  // The parse alone: the loop's own time also holds freeing the value.
  const double ours_s = std::chrono::duration<double>(ours).count() / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
  state.counters["parse_ms"] = ours_s * 1e3;
  state.counters["ns_per_member"] = ours_s * 1e9 / static_cast<double>(members);
  state.counters["ours_over_map_parse"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(map).count();
}
BENCHMARK(BM_ParseObjectOfManyMembers)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
