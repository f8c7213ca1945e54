#include "call/media/film_readers.hpp"

#include <vector>

#include "call/media/media_clock.hpp"
#include "rtc/video_frame.hpp"

namespace kest::call::film {

namespace {
// How long a decoder whose output ended may take to exit before its reader
// leaves it to the film's stop.
constexpr std::chrono::seconds exit_wait{2};
}  // namespace

void DecoderProcess::reap() {
  std::lock_guard lock(mutex_);
  bool timed_out = false;
  process_.wait_for(exit_wait, timed_out);
}

void DecoderProcess::kill() {
  std::lock_guard lock(mutex_);
  process_.kill_and_wait();
}

void read_pictures(PictureReader reader) {
  // The output size is even on both sides, so each plane of the pipe's
  // layout is one tight plane of the buffer: the pipe is read straight into
  // it, the picture's only copy.
  const std::size_t luma = std::size_t{reader.width} * reader.height;
  const std::size_t chroma = std::size_t{reader.width / 2} * (reader.height / 2);
  while (!reader.stop->load()) {
    auto buffer = std::make_unique<rtc::I420Buffer>(rtc::I420Buffer::with_strides(
        reader.width, reader.height, reader.width, (reader.width + 1) / 2, (reader.width + 1) / 2));
    auto [y, u, v] = buffer->data_mut();
    const int pipe = reader.pipe.get();
    if (!read_exactly(pipe, y.first(luma)) || !read_exactly(pipe, u.first(chroma)) ||
        !read_exactly(pipe, v.first(chroma))) {
      if (!reader.stop->load()) reader.ended->store(true);
      reader.process->reap();
      break;
    }
    reader.preview->show(*buffer, preview_width, false);
    reader.video_source->capture_frame({.timestamp_us = micros_since(reader.created), .buffer = std::move(buffer)});
  }
}

void read_sound(SoundReader reader) {
  constexpr std::uint32_t frames = FilmPlayout::rate / 100;
  std::vector<std::uint8_t> block(frames * 4);
  std::vector<std::int16_t> samples(frames * 2);
  while (!reader.stop->load()) {
    if (!read_exactly(reader.pipe.get(), block)) {
      reader.process->reap();
      break;
    }
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    reader.playout->push(samples);
    if (reader.playout->due_for_check(std::chrono::steady_clock::now())) reader.host->ensure_mixer_playout();
    // Refused sound is still heard locally; the next block goes on.
    reader.audio_source->capture_frame(samples, FilmPlayout::rate, 2, frames);
  }
}

}  // namespace kest::call::film
