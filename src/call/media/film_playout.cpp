/*
 * Holds a film's sound between the thread that pushes it and the mixer that pulls it. Samples
 * enter at the back of a bounded queue; get_audio_frame takes one block from the front, fits it to
 * the mixer's rate and scales it by the volume. The queue and the check time have a lock each, and
 * the volume is atomic, so a volume change waits for neither.
 */
#include "call/media/film_playout.hpp"

#include <algorithm>
#include <cmath>

namespace kest::call {

void FilmPlayout::push(std::span<const std::int16_t> samples) {
  std::lock_guard lock(samples_mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  // With 23,520 queued, a push of 960 makes 24,480, so the oldest 480 go. Counts are single
  // samples, not pairs: an odd length would swap left and right.
  if (samples_.size() > max_samples)
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - max_samples));
}

std::vector<std::int16_t> FilmPlayout::take(std::size_t count) {
  std::lock_guard lock(samples_mutex_);
  const auto taken = static_cast<std::ptrdiff_t>(std::min(count, samples_.size()));
  std::vector<std::int16_t> front(samples_.begin(), samples_.begin() + taken);
  samples_.erase(samples_.begin(), samples_.begin() + taken);
  return front;
}

void FilmPlayout::clear() {
  std::lock_guard lock(samples_mutex_);
  samples_.clear();
}

std::size_t FilmPlayout::queued() const {
  std::lock_guard lock(samples_mutex_);
  return samples_.size();
}

bool FilmPlayout::due_for_check(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(check_mutex_);
  // last_check_ starts at construction, so the first true comes a full second later.
  if (now - last_check_ < std::chrono::seconds(1)) return false;
  last_check_ = now;
  return true;
}

void FilmPlayout::set_volume(float volume) { volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed); }

std::optional<MixerFrame> FilmMixerSource::get_audio_frame(std::uint32_t target_rate) {
  const std::vector<std::int16_t> source = playout_->take(FilmPlayout::block_samples);
  if (source.empty()) return std::nullopt;
  const float volume = playout_->volume();
  const std::uint32_t frames = target_rate / 100;
  MixerFrame frame{.sample_rate = target_rate, .samples_per_channel = frames};
  frame.samples.resize(std::size_t{frames} * 2);
  constexpr std::uint64_t source_frames = FilmPlayout::block_samples / 2;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Picks the source frame at or before the output's place: at 44100, output frame 440 of 441
    // takes 440 * 480 / 441 = 478. At 48000 each frame maps to itself.
    const std::size_t picked = static_cast<std::size_t>(i * source_frames / frames);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const std::size_t at = picked * 2 + channel;
      // A block cut short by a nearly empty queue is filled up with silence.
      const float sample = at < source.size() ? static_cast<float>(source[at]) * volume : 0.0f;
      frame.samples[std::size_t{i} * 2 + channel] = static_cast<std::int16_t>(std::clamp(sample, -32768.0f, 32767.0f));
    }
  }
  return frame;
}

std::uint32_t next_mixer_ssrc() {
  static std::atomic<std::uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kest::call
