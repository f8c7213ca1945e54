// What capping glibc's malloc arenas costs the media threads and what it
// saves over joins and leaves. Runs the LiveKit client's benchmark
// (bench_livekit_client, beside this one) in child processes, once as glibc
// sets it up (up to eight arenas per core: every new thread that meets a
// locked arena gets one of its own, kept after the thread ends) and once per
// cap of MALLOC_ARENA_MAX, which is what mallopt(M_ARENA_MAX) at the start
// of the program sets. Reports, capped over uncapped: the resident growth
// over 100 joins and leaves, the resident size after the last, and the CPU
// of receiving ten videos, with the frame rate decoded. The machine's load average is printed beside.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// The counters of each benchmark of bench_livekit_client that `filter`
// names, run with `arena_max` (none: glibc's own choice) in its environment.
Json run_client_bench(const std::string& filter, const std::string& arena_max) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string program = (self.parent_path() / "bench_livekit_client").string();
  const std::string output = (self.parent_path() / ("malloc_arenas_" + (arena_max.empty() ? "default" : arena_max) + ".json")).string();
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string(*entry).starts_with("MALLOC_ARENA_MAX=")) env_text.emplace_back(*entry);
  if (!arena_max.empty()) env_text.push_back("MALLOC_ARENA_MAX=" + arena_max);
  std::vector<std::string> args{program, "--benchmark_filter=" + filter, "--benchmark_out=" + output,
                                "--benchmark_out_format=json"};
  std::vector<char*> argv, env;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return nullptr;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(output);
  const Json report = Json::parse(in, nullptr, false);
  if (!report.is_object() || !report.contains("benchmarks")) return nullptr;
  Json counters = Json::object();
  for (const Json& bench : report["benchmarks"])
    if (!bench.contains("error_occurred")) counters.update(bench);
  return counters;
}

void BM_ArenaCapsOverGlibcDefault(benchmark::State& state) {
  const std::string filter = "BM_HundredJoinLeaveCycles|BM_ReceiveTenStreamsCpuOursOverChromium";
  const std::vector<std::string> caps{"4", "2"};
  std::vector<Json> runs;  // uncapped, then each cap
  double load = 0;
  for (auto _ : state) {
    load = load_average();
    runs.push_back(run_client_bench(filter, ""));
    for (const auto& cap : caps) runs.push_back(run_client_bench(filter, cap));
    load = (load + load_average()) / 2;
  }
  for (const Json& run : runs)
    if (!run.is_object() || !run.contains("rss_last_over_first") || !run.contains("ours_cpu_cores"))
      return state.SkipWithError("the LiveKit client's benchmark gave no figures (run as root, with Chromium)");
  const auto figure = [](const Json& run, const char* name) { return run[name].get<double>(); };
  const Json& uncapped = runs.front();
  state.counters["growth_uncapped"] = figure(uncapped, "rss_last_over_first");
  state.counters["rss_kb_uncapped"] = figure(uncapped, "rss_kb_after_last");
  state.counters["cores_uncapped"] = figure(uncapped, "ours_cpu_cores");
  state.counters["fps_uncapped"] = figure(uncapped, "ours_fps_per_stream");
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const Json& capped = runs[i + 1];
    const std::string suffix = "_cap" + caps[i];
    state.counters["growth" + suffix] = figure(capped, "rss_last_over_first");
    state.counters["rss_over_uncapped" + suffix] =
        figure(capped, "rss_kb_after_last") / figure(uncapped, "rss_kb_after_last");
    state.counters["cores_over_uncapped" + suffix] =
        figure(capped, "ours_cpu_cores") / figure(uncapped, "ours_cpu_cores");
    state.counters["fps" + suffix] = figure(capped, "ours_fps_per_stream");
  }
  state.counters["load"] = load;
}
BENCHMARK(BM_ArenaCapsOverGlibcDefault)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
