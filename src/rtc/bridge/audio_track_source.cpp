/*
 * Takes PCM from a producer and fans it out to the engine's sinks through a shared Internal, which
 * is also the object the engine receives as its source. With a queue, capture appends to a buffer
 * and the delivery thread takes blocks off its front, running a held-back completion once enough
 * has drained. Without one, no thread is started and capture calls the sinks itself. One mutex
 * covers the sinks, the buffer and the pending completion.
 */
#include "rtc/bridge/audio_track_source.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <pthread.h>

namespace kest::rtc::bridge {

class AudioTrackSource::Internal final : public engine::LocalAudioSource {
 public:
  // At 48000 Hz stereo a block is 480 * 2 = 960 samples, and a 100 ms queue is 960 * 10 = 9600.
  // Durations round down to whole blocks, so a queue_size_ms below 10 gives 0 and means no queue.
  Internal(engine::AudioOptions options, int sample_rate, int num_channels, int queue_size_ms)
      : options_(options),
        sample_rate_(sample_rate),
        num_channels_(num_channels),
        block_(static_cast<std::size_t>(sample_rate / 100 * num_channels)),
        queue_(block_ * static_cast<std::size_t>(queue_size_ms / 10)) {
    if (queue_ == 0) return;
    silence_.assign(block_, 0);
    buffer_.reserve(2 * queue_);
    // Started last, once everything the loop reads is in place.
    delivery_ = std::thread([this] { deliver_every_10ms(); });
  }
  // The delivery ends before the buffers and the sink list go.
  ~Internal() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    if (delivery_.joinable()) delivery_.join();
  }

  void add_sink(engine::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
  }
  void remove_sink(engine::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
  }
  engine::AudioOptions options() const override {
    std::lock_guard lock(mutex_);
    return options_;
  }

  bool capture(std::span<const std::int16_t> samples, int sample_rate, int num_channels, std::size_t frames,
               std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    if (queue_ == 0) {
      send(samples.data(), sample_rate, num_channels, frames);
      return true;
    }
    // The buffer may hold up to twice the queue, and since it never exceeds that, the subtraction
    // cannot wrap. With a queue of 9600 and 9000 waiting, a push of 960 is accepted but leaves
    // 9960, so its completion is held back and further pushes are refused until the thread has
    // sent a block.
    if (2 * queue_ - buffer_.size() < samples.size() || pending_) return false;
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    if (buffer_.size() <= queue_) {
      completion();
    } else {
      pending_ = std::move(completion);
    }
    return true;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    buffer_.clear();
  }

 private:
  void send(const std::int16_t* samples, int sample_rate, int num_channels, std::size_t frames) {
    for (auto* sink : sinks_) sink->on_data(samples, 16, sample_rate, static_cast<std::size_t>(num_channels), frames);
  }

  void deliver_every_10ms() {
    pthread_setname_np(pthread_self(), "AudioSourceCapt");
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const std::size_t frames = block_ / static_cast<std::size_t>(num_channels_);
      if (buffer_.size() >= block_) {
        send(buffer_.data(), sample_rate_, num_channels_, frames);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(block_));
      } else {
        send(silence_.data(), sample_rate_, num_channels_, frames);
      }
      // The exchange empties pending_ before the call, so a completion cannot run twice. After
      // clear() has emptied the buffer, this is where the held completion gets released.
      if (pending_ && buffer_.size() <= queue_) std::exchange(pending_, nullptr)();
      // Counted from the previous deadline, not from now, so time spent in the sinks does not
      // build up as drift. The wait releases the mutex, which lets capture and clear in between
      // blocks.
      next += std::chrono::milliseconds(10);
      stop_.wait_until(lock, next, [&] { return stopping_; });
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable stop_;
  engine::AudioOptions options_;                        // guarded by mutex_
  std::vector<engine::AudioTrackSinkInterface*> sinks_;  // guarded by mutex_
  const int sample_rate_;
  const int num_channels_;
  const std::size_t block_;  // samples of 10 ms
  const std::size_t queue_;  // samples; 0: no queue
  std::vector<std::int16_t> silence_;
  std::vector<std::int16_t> buffer_;  // guarded by mutex_
  std::function<void()> pending_;     // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::thread delivery_;
};

AudioTrackSource::AudioTrackSource(engine::AudioOptions options, int sample_rate, int num_channels, int queue_size_ms)
    : internal_(std::make_shared<Internal>(options, sample_rate, num_channels, queue_size_ms)) {}

bool AudioTrackSource::capture_frame(std::span<const std::int16_t> samples, int sample_rate, int num_channels,
                                     std::size_t frames, std::function<void()> completion) {
  return internal_->capture(samples, sample_rate, num_channels, frames, std::move(completion));
}

void AudioTrackSource::clear_buffer() { internal_->clear(); }

std::shared_ptr<engine::AudioSourceInterface> AudioTrackSource::engine_source() const { return internal_; }

}  // namespace kest::rtc::bridge
