// Film playback of a 1920×1080, 30 frames a second clip with sound into the
// film's video and audio sources: the processor time of the whole playback
// (this process and its ffmpeg decoders) as a ratio to `ffmpeg -re`
// decoding the same clip to null, measured in one run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "call/media/child_process.hpp"
#include "call/media/film.hpp"

namespace {

using namespace kest;
namespace fs = std::filesystem;

// An 8 second clip is made with ffmpeg, then handled twice: once by a plain ffmpeg run and once by
// a Film whose host supplies sinks that discard what they get. Processor time is read before and
// after each, and the two differences give the ratio. A child's time shows up only once it has
// been waited for, so each side must finish its processes before the second reading.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
// RUSAGE_CHILDREN covers only children that have ended and been waited for; a decoder still
// running adds nothing here.
double cpu_now() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

// Blocks until ffmpeg exits, which also brings its processor time into the next cpu_now(). False
// covers both a failed start and a non-zero exit.
bool ffmpeg(std::vector<std::string> args) {
  auto process = call::ChildProcess::start({.program = "ffmpeg", .args = std::move(args)});
  return process && process->wait() == 0;
}

struct CountingVideo final : call::VideoSink {
  void capture_frame(rtc::VideoFrame) override { ++frames; }
  // Atomic, so frames may be counted on a different thread from the one that reads the total.
  std::atomic<long> frames{0};
};
// Takes the sound as fast as a real 100 ms queue drains it: 10 ms a block.
struct PacedSound final : call::SoundSink {
  bool capture_frame(std::span<const std::int16_t>, std::uint32_t, std::uint32_t, std::uint32_t) override {
    // Sleeping paces the sound without adding noticeable processor time to the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }
  void clear_buffer() override {}
};
struct NoPreview final : call::PreviewSink {
  void show(const rtc::I420Buffer&, std::uint32_t, bool) override {}
};

// Gives out the same video counter on each call, and keeps it alive so the total can be read after
// the film is gone. The mixer calls do nothing, so sound goes only to the paced sink.
class BenchHost final : public call::MediaHost {
 public:
  std::shared_ptr<call::VideoSink> video_source(std::uint32_t, std::uint32_t, bool) override { return video; }
  std::shared_ptr<call::SoundSink> audio_source(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return std::make_shared<PacedSound>();
  }
  std::shared_ptr<call::PreviewSink> preview_feed() override { return std::make_shared<NoPreview>(); }
  void add_mixer_source(std::shared_ptr<call::FilmMixerSource>) override {}
  void ensure_mixer_playout() override {}
  void remove_mixer_source(std::uint32_t) override {}

  std::shared_ptr<CountingVideo> video = std::make_shared<CountingVideo>();
};

void BM_FilmPlaybackCpuRatio(benchmark::State& state) {
  const fs::path clip = fs::temp_directory_path() / ("kest-bench-film-" + std::to_string(::getpid()) + ".mp4");
  // 8 seconds at 30 frames a second make 240 pictures, the figure to hold the frames counter
  // against.
  if (!ffmpeg({"-v",         "error",   "-y",      "-nostdin",
               "-f",         "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30:duration=8",
               "-f",         "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=8",
               "-c:v",       "libx264", "-preset", "veryfast",
               "-pix_fmt",   "yuv420p", "-c:a",    "aac",
               clip.string()})) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  double film_cpu = 0;
  double film_own_cpu = 0;
  double ffmpeg_cpu = 0;
  long frames = 0;
  for (auto _ : state) {
    double before = cpu_now();
    // -re reads the clip at its own speed, so this run lasts about as long as the playback it is
    // compared with.
    if (!ffmpeg({"-v", "error", "-nostdin", "-re", "-i", clip.string(), "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg -re could not decode the clip");
      break;
    }
    ffmpeg_cpu += cpu_now() - before;

    // A new host for each pass starts the frame count at zero.
    auto host = std::make_shared<BenchHost>();
    before = cpu_now();
    // Own time without the decoders, for telling in-process work from ffmpeg's share.
    const double own_before = cpu_seconds(RUSAGE_SELF);
    auto film = call::Film::open(host, clip);
    if (!film || !(*film)->play()) {
      state.SkipWithError("the film did not play");
      break;
    }
    // Well beyond the clip's 8 seconds; it only stops the wait if the film never reports its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(*film)->ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    film->reset();  // its decoders are waited for, so their time counts
    film_cpu += cpu_now() - before;
    film_own_cpu += cpu_seconds(RUSAGE_SELF) - own_before;
    frames += host->video->frames;
  }
  // The breaks above also lead here, so the clip is removed after a failed pass too.
  fs::remove(clip);
  state.counters["film_cpu_s"] = film_cpu;
  state.counters["film_in_process_cpu_s"] = film_own_cpu;
  state.counters["ffmpeg_re_null_cpu_s"] = ffmpeg_cpu;
  // Stays 0 when the reference run failed and left nothing to divide by.
  state.counters["cpu_ratio"] = ffmpeg_cpu > 0 ? film_cpu / ffmpeg_cpu : 0;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_FilmPlaybackCpuRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
