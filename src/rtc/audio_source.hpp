#pragma once
// Local sound into the engine: a source the program pushes 16-bit PCM into
// (the film's sound), and the process-wide playout mixer that plays the
// program's own sound (and every received track's) on the local device.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rtc/bridge/audio_track_source.hpp"
#include "rtc/rtc_error.hpp"

namespace kest::rtc {

// One block of sound: samples interleaved by channel.
struct AudioFrame {
  std::vector<std::int16_t> data;
  std::uint32_t sample_rate = 0;
  std::uint32_t num_channels = 0;
  std::uint32_t samples_per_channel = 0;
};

struct AudioSourceOptions {
  bool echo_cancellation = false;
  bool noise_suppression = false;
  bool auto_gain_control = false;
};

class NativeAudioSource {
 public:
  // With a queue of `queue_size_ms` (a multiple of 10; 0 for none) the
  // engine gets exactly 10 ms every 10 ms and a push waits while more than
  // the queue's size waits. The rate must be a multiple of 100.
  NativeAudioSource(AudioSourceOptions options, std::uint32_t sample_rate, std::uint32_t num_channels,
                    std::uint32_t queue_size_ms);

  // InvalidState errors: "sample_rate and num_channels don't match"; without
  // a queue "frame.data length not divisible by channel count", "direct
  // capture requires 10ms frames: got <n> frames, expected <rate / 100>" and
  // "failed to capture frame without buffering"; with a queue "failed to
  // capture frame" (another push still waiting). Completes on the executor
  // of the awaiting task.
  boost::asio::awaitable<std::expected<void, RtcError>> capture_frame(AudioFrame frame) const;
  // Discards the sound that waits in the queue.
  void clear_buffer() const;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t num_channels() const { return num_channels_; }
  const std::shared_ptr<bridge::AudioTrackSource>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::AudioTrackSource> handle_;
  std::uint32_t sample_rate_;
  std::uint32_t num_channels_;
  std::uint32_t queue_size_samples_;
};

// A source of the program's own sound for the local playout. The mixer asks
// it from the engine's audio thread; its answers must hold exactly 10 ms at
// the asked rate (anything else stops the process).
class PlayoutSource {
 public:
  virtual ~PlayoutSource() = default;
  // Unique among the process's playout sources.
  virtual std::int32_t ssrc() const = 0;
  virtual std::uint32_t preferred_sample_rate() const = 0;
  // None plays as muted.
  virtual std::optional<AudioFrame> get_audio_frame(std::uint32_t target_sample_rate) = 0;
};

void add_playout_source(std::shared_ptr<PlayoutSource> source);
// Starts the local device's playout when it is not playing yet.
void ensure_playout();
// Removes the first source added with this ssrc, if any.
void remove_playout_source(std::int32_t ssrc);

}  // namespace kest::rtc
