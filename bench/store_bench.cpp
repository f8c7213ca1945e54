// Store::save with 50 saved servers, its two halves measured apart: the file
// (encode, lock, write, fsync, rename) and the credential store (one entry
// per server over D-Bus). Run under scripts/bench, which starts the keyring.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/store/store.hpp"

namespace {

using namespace kest::store;
namespace fs = std::filesystem;

constexpr int servers = 50;

Saved fifty_servers(const std::string& tag) {
  Saved saved;
  for (int i = 0; i < servers; ++i) {
    const std::string url = "https://bench-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".test";
    saved.servers.push_back({url,
                             "Server " + std::to_string(i),
                             "user@example.com",
                             "User Name",
                             {{"kest_session", tag + std::string(64, 's')}, {"kest_csrf", std::string(32, 'c')}}});
  }
  saved.current = saved.servers.front().url;
  return saved;
}

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("kest-store-bench-" + std::to_string(::getpid()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

// The file half of a save.
void BM_SaveFile(benchmark::State& state) {
  const TempFolder temp;
  const Saved saved = fifty_servers("a");
  for (auto _ : state) {
    if (!write_store_file(temp.path / "accounts.json", saved)) state.SkipWithError("file not written");
  }
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMicrosecond);

// The credential half when every server's cookies changed: 50 entries written.
void BM_SaveCredentialsAllChanged(benchmark::State& state) {
  Credentials credentials;
  const Saved first = fifty_servers("a"), second = fifty_servers("b");
  bool flip = false;
  for (auto _ : state) {
    if (!credentials.save((flip = !flip) ? first.servers : second.servers)) {
      state.SkipWithError("credential store not available");
    }
  }
  credentials.save({});  // removes the entries again
}
BENCHMARK(BM_SaveCredentialsAllChanged)->Unit(benchmark::kMillisecond)->Iterations(10);

// The credential half of an ordinary save (a preference changed): nothing to write.
void BM_SaveCredentialsUnchanged(benchmark::State& state) {
  Credentials credentials;
  const Saved saved = fifty_servers("a");
  if (!credentials.save(saved.servers)) state.SkipWithError("credential store not available");
  for (auto _ : state) credentials.save(saved.servers);
  credentials.save({});
}
BENCHMARK(BM_SaveCredentialsUnchanged)->Unit(benchmark::kMicrosecond);

// One sign-in changed: one entry written, 49 left alone.
void BM_SaveCredentialsOneChanged(benchmark::State& state) {
  Credentials credentials;
  Saved saved = fifty_servers("a");
  if (!credentials.save(saved.servers)) state.SkipWithError("credential store not available");
  int round = 0;
  for (auto _ : state) {
    saved.servers[7].jar["kest_session"] = std::to_string(++round);
    credentials.save(saved.servers);
  }
  credentials.save({});
}
BENCHMARK(BM_SaveCredentialsOneChanged)->Unit(benchmark::kMillisecond);

// What the UI thread spends in Store::save now that the file and the
// credential store are written on the I/O runtime: before, it spent
// BM_SaveFile plus BM_SaveCredentialsUnchanged for an ordinary save.
void BM_StoreSaveOnTheUiThread(benchmark::State& state) {
  const TempFolder temp;
  ::setenv("KEST_CONFIG_DIR", temp.path.c_str(), 1);
  Store store = Store::load();
  store.saved = fifty_servers("a");
  store.save();  // the first save writes every entry; the measured ones change a preference
  if (!store.wait_saved(std::chrono::seconds(60))) state.SkipWithError("save did not end");
  for (auto _ : state) {
    store.saved.prefs.mirror = !store.saved.prefs.mirror;
    store.save();
    state.PauseTiming();
    if (!store.wait_saved(std::chrono::seconds(60))) state.SkipWithError("save did not end");
    state.ResumeTiming();
  }
  store.saved = Saved{};
  store.save();  // removes the entries again
  store.wait_saved(std::chrono::seconds(60));
}
BENCHMARK(BM_StoreSaveOnTheUiThread)->Unit(benchmark::kMicrosecond);

// Start-up read of the 50 servers' cookies: one search of the credential store.
void BM_LoadCredentials(benchmark::State& state) {
  Credentials writer;
  const Saved saved = fifty_servers("a");
  if (!writer.save(saved.servers)) state.SkipWithError("credential store not available");
  for (auto _ : state) {
    Credentials reader;
    Saved loaded = saved;
    for (SavedServer& server : loaded.servers) server.jar.clear();
    reader.fill(loaded.servers);
    if (loaded.servers.back().jar != saved.servers.back().jar) state.SkipWithError("cookies not read back");
  }
  writer.save({});
}
BENCHMARK(BM_LoadCredentials)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
