#include "call/media/film_readers.hpp"

#include <cstring>
#include <vector>

#include "call/media/media_clock.hpp"
#include "rtc/video_frame.hpp"

namespace kest::call::film {

void read_pictures(PictureReader reader) {
  const std::size_t width = reader.width;
  const std::size_t height = reader.height;
  const std::size_t luma = width * height;
  const std::size_t chroma = (width / 2) * (height / 2);
  std::vector<std::uint8_t> frame(luma + 2 * chroma);
  while (!reader.stop->load()) {
    if (!read_exactly(reader.pipe.get(), frame)) {
      if (!reader.stop->load()) reader.ended->store(true);
      break;
    }
    const std::uint32_t chroma_stride = (reader.width + 1) / 2;
    auto buffer = std::make_unique<rtc::I420Buffer>(
        rtc::I420Buffer::with_strides(reader.width, reader.height, reader.width, chroma_stride, chroma_stride));
    auto [y, u, v] = buffer->data_mut();
    const std::uint8_t* at = frame.data();
    for (std::size_t row = 0; row < height; ++row, at += width) std::memcpy(&y[row * width], at, width);
    for (auto plane : {u, v})
      for (std::size_t row = 0; row < height / 2; ++row, at += width / 2)
        std::memcpy(&plane[row * chroma_stride], at, width / 2);

    rtc::VideoFrame picture{.timestamp_us = micros_since(reader.created), .buffer = std::move(buffer)};
    reader.video_source->capture_frame(picture);
    reader.preview->show(*picture.buffer->as<rtc::I420Buffer>(), preview_width, false);
  }
}

void read_sound(SoundReader reader) {
  constexpr std::uint32_t frames = FilmPlayout::rate / 100;
  std::vector<std::uint8_t> block(frames * 4);
  std::vector<std::int16_t> samples(frames * 2);
  while (!reader.stop->load()) {
    if (!read_exactly(reader.pipe.get(), block)) break;
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    reader.playout->push(samples);
    if (reader.playout->due_for_check(std::chrono::steady_clock::now())) reader.host->ensure_mixer_playout();
    // Refused sound is still heard locally; the next block goes on.
    reader.audio_source->capture_frame(samples, FilmPlayout::rate, 2, frames);
  }
}

}  // namespace kest::call::film
