#pragma once
// The bodies of a playing film's two reader threads. Neither paces itself:
// ffmpeg's "-re" paces the pictures, the audio source's queue the sound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "call/media/child_process.hpp"
#include "call/media/film_playout.hpp"
#include "call/media/media_host.hpp"

namespace kest::call::film {

// The widest picture the presenter's own preview shows.
inline constexpr std::uint32_t preview_width = 1280;

struct PictureReader {
  std::chrono::steady_clock::time_point created;
  std::shared_ptr<VideoSink> video_source;
  std::shared_ptr<PreviewSink> preview;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;
  UniqueFd pipe;
  std::uint32_t width;
  std::uint32_t height;
};

// Reads I420 pictures until the stream ends (then `ended` is set unless
// `stop` was) or `stop` is set.
void read_pictures(PictureReader reader);

struct SoundReader {
  std::shared_ptr<FilmPlayout> playout;
  std::shared_ptr<MediaHost> host;
  std::shared_ptr<std::atomic<bool>> stop;
  UniqueFd pipe;
  std::shared_ptr<SoundSink> audio_source;
};

// Reads 10 ms stereo blocks at 48000 until the stream ends or `stop` is set.
void read_sound(SoundReader reader);

}  // namespace kest::call::film
