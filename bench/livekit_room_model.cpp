// The LiveKit client's room model taking a large room: the time of one core
// to take a join answer that lists 10,000, 20,000 or 40,000 others (the
// per-participant cost should stay flat as the room grows), and of one
// rename in a room of 20,000. Targets: 40 µs per participant joined at any
// size, 50 µs per rename.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "livekit/room_model.hpp"

namespace {

using namespace kest::livekit;

// For a given index the sids, identity and camera track come out the same at every call, so a
// later call with another name describes the same person again. The version starts at 1; a caller
// sending an update raises it afterwards.
void fill(::livekit::ParticipantInfo& info, int i, const std::string& name) {
  info.set_sid("PA_" + std::to_string(i));
  info.set_identity("person-" + std::to_string(i));
  info.set_name(name);
  info.set_state(::livekit::ParticipantInfo::ACTIVE);
  info.set_version(1);
  auto* camera = info.add_tracks();
  camera->set_sid("TR_c" + std::to_string(i));
  camera->set_type(::livekit::VIDEO);
  camera->set_source(::livekit::TrackSource::CAMERA);
}

::livekit::JoinResponse join_answer(int others) {
  ::livekit::JoinResponse join;
  join.mutable_room()->set_name("room");
  join.mutable_participant()->set_sid("PA_me");
  join.mutable_participant()->set_identity("me");
  for (int i = 0; i < others; ++i) fill(*join.add_other_participants(), i, "Person " + std::to_string(i));
  return join;
}

void BM_JoinALargeRoom(benchmark::State& state) {
  const int others = static_cast<int>(state.range(0));
  // The answer is built once, outside the loop, so its string building stays out of every figure.
  const ::livekit::JoinResponse join = join_answer(others);
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    RoomModel model({}, [](SessionEvent) {}, true);
    // The stopwatch covers apply_join alone. Building and destroying the model fall in the
    // library's own time for the iteration but not in the counters.
    const auto start = std::chrono::steady_clock::now();
    model.apply_join(join, false);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  // Milliseconds become microseconds, then an average per run and per person: 800 ms over 2 runs
  // with 10,000 others is 40 µs each, a ratio of 1.0 to the target. Below 1 meets it.
  const double per_participant_us = total_ms * 1000 / static_cast<double>(runs) / others;
  state.counters["join_ms"] = total_ms / static_cast<double>(runs);
  state.counters["us_per_participant"] = per_participant_us;
  state.counters["to_40us_target"] = per_participant_us / 40;
}
BENCHMARK(BM_JoinALargeRoom)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RenameInARoomOf20000(benchmark::State& state) {
  RoomModel model({}, [](SessionEvent) {}, true);
  model.apply_join(join_answer(20'000), false);
  int round = 0;
  double total_us = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    ::livekit::ParticipantUpdate update;
    auto* info = update.add_participants();
    // 7919 shares no factor with 20,000, so the 1,000 rounds rename 1,000 different people
    // scattered over the room: 0, 7919, 15838, 3757 and so on. Apart from the version, only the
    // name differs from what the join gave.
    fill(*info, (round * 7919) % 20'000, "Renamed " + std::to_string(round));
    // Replaces the 1 that fill set, so each update is newer than the join and than every earlier
    // round.
    info->set_version(static_cast<std::uint32_t>(2 + round));
    ++round;
    const auto start = std::chrono::steady_clock::now();
    model.apply_update(update);
    total_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  state.counters["us_per_rename"] = total_us / static_cast<double>(runs);
  state.counters["to_50us_target"] = total_us / static_cast<double>(runs) / 50;
}
BENCHMARK(BM_RenameInARoomOf20000)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
