#pragma once
// The bodies of a playing film's two reader threads. Neither paces itself:
// ffmpeg's "-re" paces the pictures, the audio source's queue the sound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "call/media/child_process.hpp"
#include "call/media/film_playout.hpp"
#include "call/media/media_host.hpp"

namespace kest::call::film {

// The widest picture the presenter's own preview shows.
inline constexpr std::uint32_t preview_width = 1280;

// A decoder process, reaped by its reader when its output ends and killed by
// the film when it stops first: whichever comes second finds it gone.
class DecoderProcess {
 public:
  explicit DecoderProcess(ChildProcess process) : process_(std::move(process)) {}
  // The output has ended, so the process is ending: wait for it, briefly.
  void reap();
  void kill();

 private:
  std::mutex mutex_;
  ChildProcess process_;  // guarded by mutex_
};

struct PictureReader {
  std::chrono::steady_clock::time_point created;
  std::shared_ptr<VideoSink> video_source;
  std::shared_ptr<PreviewSink> preview;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;
  UniqueFd pipe;
  std::shared_ptr<DecoderProcess> process;
  std::uint32_t width;
  std::uint32_t height;
};

// Reads I420 pictures until the stream ends (then `ended` is set unless
// `stop` was, and the process reaped) or `stop` is set.
void read_pictures(PictureReader reader);

struct SoundReader {
  std::shared_ptr<FilmPlayout> playout;
  std::shared_ptr<MediaHost> host;
  std::shared_ptr<std::atomic<bool>> stop;
  UniqueFd pipe;
  std::shared_ptr<DecoderProcess> process;
  std::shared_ptr<SoundSink> audio_source;
};

// Reads 10 ms stereo blocks at 48000 until the stream ends (then the process
// is reaped) or `stop` is set.
void read_sound(SoundReader reader);

}  // namespace kest::call::film
