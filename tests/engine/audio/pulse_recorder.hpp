/*
 * Each recording is a short-lived libpulse client: the calling thread connects, opens a stream and
 * sleeps, while libpulse's own thread delivers sound to on_read(), which appends it and wakes the
 * caller. Two locks are involved: the mainloop lock guards the libpulse objects and mutex_ guards
 * the samples. A separate helper runs pactl so that tests can change the server's devices.
 */
#pragma once
// Test helper: records mono 48 kHz sound from one named PulseAudio source
// (e.g. a null sink's monitor) through libpulse directly, independent of the
// device module under test.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kest::engine::testing {

// Runs a pactl command of the test's own making; answers its first output line.
inline std::string pactl(const std::string& arguments) {
  // Stays empty when the command cannot be run or prints nothing, which callers take as failure.
  // At most 63 characters are read; "23\n" becomes "23", ready to be appended to another command.
  std::string line;
  if (FILE* out = ::popen(("pactl " + arguments).c_str(), "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, out) != nullptr) line = buffer;
    ::pclose(out);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

class PulseRecorder {
 public:
  // Records from `source` until `frames` frames have arrived or `limit`
  // has passed; returns what arrived (empty when the server is unreachable).
  static std::vector<int16_t> record(const std::string& source, std::size_t frames, std::chrono::seconds limit) {
    PulseRecorder recorder;
    return recorder.run(source, frames, limit);
  }

 private:
  std::vector<int16_t> run(const std::string& source, std::size_t frames, std::chrono::seconds limit) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kest-test-recorder");
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    std::vector<int16_t> out;
    // Without autospawn an unreachable server is an error, and libpulse does not start one of its
    // own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
        pa_threaded_mainloop_start(loop_) == 0) {
      pa_threaded_mainloop_lock(loop_);
      // The wait gives up the mainloop lock while it sleeps. A failed or terminated context is no
      // longer "good", so a refused connection ends the loop too.
      while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
      if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        pa_stream* stream = pa_stream_new(context_, "kest-test-recorder", &spec, nullptr);
        pa_stream_set_read_callback(stream, &on_read, this);
        pa_stream_connect_record(stream, source.c_str(), nullptr, PA_STREAM_NOFLAGS);
        wanted_ = frames;
        // on_read() runs with the mainloop lock held, so keeping it here would stop any sound from
        // arriving.
        pa_threaded_mainloop_unlock(loop_);
        {
          std::unique_lock lock(mutex_);
          arrived_.wait_for(lock, limit, [&] { return samples_.size() >= wanted_; });
        }
        pa_threaded_mainloop_lock(loop_);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
      }
      pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
      // Stopping joins the mainloop thread, which needs the lock to finish, so the lock must be
      // released first.
      pa_threaded_mainloop_stop(loop_);
      std::lock_guard lock(mutex_);
      // Can exceed the requested frames, since whole fragments are appended.
      out = samples_;
    }
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    return out;
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseRecorder*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
      std::lock_guard lock(self->mutex_);
      if (bytes != nullptr) {
        auto* samples = static_cast<const int16_t*>(bytes);
        self->samples_.insert(self->samples_.end(), samples, samples + size / 2);
      } else {
        // A null pointer with a size marks a hole in the stream. Zeros keep the timing: 960 bytes
        // become 480 samples, or 10 ms.
        self->samples_.insert(self->samples_.end(), size / 2, int16_t{0});
      }
      // Without the drop, the next peek would return the same fragment; holes need it as well.
      pa_stream_drop(stream);
    }
    self->arrived_.notify_all();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<int16_t> samples_;
  std::size_t wanted_ = 0;
};

}  // namespace kest::engine::testing
