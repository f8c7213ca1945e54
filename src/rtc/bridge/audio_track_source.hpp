#pragma once
// The engine side of a local audio source: the program pushes 16-bit PCM in
// and the engine's sinks (send streams) receive it. With a queue, a thread
// "AudioSourceCapture" hands the sinks exactly one 10 ms block every 10 ms
// (silence when too little waits) and paces the producer: a push completes
// once no more than the queue's size waits. Without a queue each push goes
// to the sinks at once. Sinks are called under the source's lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/audio/audio_track.hpp"

namespace kest::rtc::bridge {

class AudioTrackSource {
 public:
  static constexpr const char* type_name = "AudioTrackSource";

  // A queue of `queue_size_ms` (0: none); the rate must be a multiple of 100.
  AudioTrackSource(engine::AudioOptions options, int sample_rate, int num_channels, int queue_size_ms);

  // False when refused: no room for the block, or a completion still pending.
  // `completion` runs once (under the source's lock) when the queue has room
  // again; without a queue it is not used.
  bool capture_frame(std::span<const std::int16_t> samples, int sample_rate, int num_channels,
                     std::size_t frames, std::function<void()> completion);
  // Discards what waits; a pending completion stays pending.
  void clear_buffer();

  // What the factory makes an audio track from.
  std::shared_ptr<engine::AudioSourceInterface> engine_source() const;

 private:
  class Internal;
  std::shared_ptr<Internal> internal_;
};

}  // namespace kest::rtc::bridge
