#pragma once
// Local listening of a film: the sound reader queues what it reads, the
// playout mixer takes 10 ms at a time at the device's rate, scaled by the
// local volume.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kest::call {

class FilmPlayout {
 public:
  static constexpr std::uint32_t rate = 48000;
  // 250 ms of interleaved stereo: local listening never lags more.
  static constexpr std::size_t max_samples = 24000;
  // What one mixer request takes: 10 ms of stereo at `rate`.
  static constexpr std::size_t block_samples = 960;

  FilmPlayout() : last_check_(std::chrono::steady_clock::now()) {}

  // Appends, dropping the oldest beyond max_samples.
  void push(std::span<const std::int16_t> samples);
  // Up to `count` samples from the front.
  std::vector<std::int16_t> take(std::size_t count);
  void clear();
  std::size_t queued() const;

  // True at most once a second: time to make sure the mixer plays.
  bool due_for_check(std::chrono::steady_clock::time_point now);

  // Clamped to 0..1.
  void set_volume(float volume);
  float volume() const { return volume_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex samples_mutex_;
  std::deque<std::int16_t> samples_;
  std::mutex check_mutex_;
  std::chrono::steady_clock::time_point last_check_;
  std::atomic<float> volume_{1.0f};
};

// One 10 ms stereo frame for the mixer.
struct MixerFrame {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 2;
  std::uint32_t samples_per_channel = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// The film's source in the process-wide playout mixer.
class FilmMixerSource {
 public:
  static constexpr std::uint32_t preferred_sample_rate = FilmPlayout::rate;

  FilmMixerSource(std::shared_ptr<FilmPlayout> playout, std::uint32_t ssrc)
      : playout_(std::move(playout)), ssrc_(ssrc) {}

  std::uint32_t ssrc() const { return ssrc_; }
  // None when nothing is queued (the mixer hears silence).
  std::optional<MixerFrame> get_audio_frame(std::uint32_t target_rate);

 private:
  std::shared_ptr<FilmPlayout> playout_;
  std::uint32_t ssrc_;
};

// The next film's mixer id; never repeats within a run.
std::uint32_t next_mixer_ssrc();

}  // namespace kest::call
