#pragma once
// Test helpers: sound devices of one test's own on the test run's sound
// server, so that what a test plays or hears mixes with no other test's
// sound, and a check of what such a device heard.
//
//   PrivateSpeaker speaker("speaker");          // a null sink
//   ... the code under test plays into speaker.name() ...
//   auto heard = listen(speaker.monitor(), 1s);  // what reached it
//   EXPECT_NEAR(heard.frequency, 440, 5);
//
//   PrivateMicrophone microphone("mic", 1000);  // a source carrying a 1 kHz tone
//   ... the code under test records from microphone.name() ...

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/pulse_recorder.hpp"
#include "engine/audio/tone.hpp"

namespace kest::engine::testing {

// A device name no other test process uses: "kest_<role>_<pid>_<n>".
inline std::string private_device_name(const std::string& role) {
  static std::atomic<int> next{0};
  return "kest_" + role + "_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
}

// A null sink loaded for the test and unloaded when it ends.
class PrivateSpeaker {
 public:
  explicit PrivateSpeaker(const std::string& role) : name_(private_device_name(role)) {
    module_ = pactl("load-module module-null-sink sink_name=" + name_);
  }
  ~PrivateSpeaker() {
    if (ok()) pactl("unload-module " + module_);
  }
  PrivateSpeaker(const PrivateSpeaker&) = delete;
  PrivateSpeaker& operator=(const PrivateSpeaker&) = delete;

  bool ok() const { return !module_.empty(); }
  const std::string& name() const { return name_; }
  std::string monitor() const { return name_ + ".monitor"; }

 private:
  std::string name_;
  std::string module_;
};

// Plays a steady tone into one sink through libpulse until destroyed.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double frequency) : tone_(frequency, 48000) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kest-test-tone");
    pa_context_set_state_callback(context_, &signal, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0 ||
        pa_threaded_mainloop_start(loop_) != 0)
      return;
    pa_threaded_mainloop_lock(loop_);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      pa_threaded_mainloop_wait(loop_);
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
      const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
      stream_ = pa_stream_new(context_, "kest-test-tone", &spec, nullptr);
      pa_stream_set_write_callback(stream_, &on_writable, this);
      pa_stream_connect_playback(stream_, sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~TonePlayer() {
    pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  static void signal(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_writable(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<TonePlayer*>(data);
    std::vector<int16_t> samples(bytes / sizeof(int16_t));
    self->tone_.fill(samples.data(), samples.size(), 1);
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
  }

  Tone tone_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

// A microphone of the test's own: a source (not a monitor, so device lists
// offer it) that carries a steady tone played into a private sink behind it.
class PrivateMicrophone {
 public:
  PrivateMicrophone(const std::string& role, double frequency)
      : sink_(role + "_feed"), name_(private_device_name(role)) {
    if (!sink_.ok()) return;
    module_ = pactl("load-module module-remap-source source_name=" + name_ + " master=" + sink_.monitor());
    if (ok()) player_ = std::make_unique<TonePlayer>(sink_.name(), frequency);
  }
  ~PrivateMicrophone() {
    player_.reset();
    if (ok()) pactl("unload-module " + module_);
  }
  PrivateMicrophone(const PrivateMicrophone&) = delete;
  PrivateMicrophone& operator=(const PrivateMicrophone&) = delete;

  bool ok() const { return !module_.empty(); }
  const std::string& name() const { return name_; }

 private:
  PrivateSpeaker sink_;
  std::string name_;
  std::string module_;
  std::unique_ptr<TonePlayer> player_;
};

// What a device heard over a stretch of time: the frequency of its sound
// (0 when too little was heard) and the loudest sample of the stretch's
// second half, by when a change of level has settled.
struct Heard {
  double frequency = 0;
  int loudest = 0;
  std::size_t frames = 0;
};

inline Heard listen(const std::string& source, std::chrono::milliseconds stretch) {
  const auto frames = static_cast<std::size_t>(48 * stretch.count());
  const auto limit = std::chrono::seconds(10) + std::chrono::duration_cast<std::chrono::seconds>(stretch);
  const auto samples = PulseRecorder::record(source, frames, limit);
  Heard heard;
  heard.frames = samples.size();
  heard.frequency = measure_frequency(samples, 1, 48000);
  for (std::size_t i = samples.size() / 2; i < samples.size(); ++i)
    heard.loudest = std::max(heard.loudest, std::abs(static_cast<int>(samples[i])));
  return heard;
}

// What the device hears once `settled` holds, or the last stretch heard when
// it never does within ten stretches.
inline Heard hear_until(const std::string& source, const std::function<bool(const Heard&)>& settled) {
  Heard heard;
  for (int i = 0; i < 10; ++i) {
    heard = listen(source, std::chrono::milliseconds(500));
    if (settled(heard)) break;
  }
  return heard;
}

// A clear tone of that frequency.
inline bool tone_of(const Heard& heard, double frequency) {
  return heard.loudest > 500 && std::abs(heard.frequency - frequency) < 5;
}

// The lines of a pactl listing of the test's own making.
inline std::vector<std::string> pactl_lines(const std::string& arguments) {
  std::vector<std::string> lines;
  if (FILE* out = ::popen(("pactl " + arguments).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) lines.emplace_back(buffer);
    ::pclose(out);
  }
  return lines;
}

// How many streams record from the source named `source` now, by the sound
// server's list of source outputs; -1 when the server has no such source.
inline int recordings_from(const std::string& source) {
  std::string index;
  for (const auto& line : pactl_lines("list short sources")) {
    std::istringstream fields(line);
    std::string number, name;
    if (fields >> number >> name && name == source) index = number;
  }
  if (index.empty()) return -1;
  int count = 0;
  for (const auto& line : pactl_lines("list short source-outputs")) {
    std::istringstream fields(line);
    std::string output, from;
    if (fields >> output >> from && from == index) ++count;
  }
  return count;
}

// The number of streams recording from `source` once it is `wanted` and has
// stayed so for `steady`, or the last number seen when that does not happen
// within five seconds.
inline int settled_recordings_from(const std::string& source, int wanted,
                                   std::chrono::milliseconds steady = std::chrono::milliseconds(300)) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::seconds(5);
  auto since = clock::now();
  int seen = recordings_from(source);
  while (clock::now() < end) {
    if (seen != wanted) since = clock::now();
    else if (clock::now() - since >= steady) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = recordings_from(source);
  }
  return seen;
}

}  // namespace kest::engine::testing
