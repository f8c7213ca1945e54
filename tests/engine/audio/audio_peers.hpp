#pragma once
// Test helpers for audio between peers: a factory with the audio kind, a
// source the test feeds a tone into in real time, and a sink that keeps
// what a remote track plays.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/audio/audio_branch_factory.hpp"
#include "engine/audio/tone.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine::testing {

inline std::shared_ptr<PeerConnectionFactory> audio_factory(std::shared_ptr<AudioMixer> mixer) {
  PeerConnectionFactoryDependencies deps;
  deps.media_branches.push_back(std::make_shared<AudioBranchFactory>(nullptr, std::move(mixer)));
  deps.ice_local_addresses = {"127.0.0.1"};
  return PeerConnectionFactory::create(std::move(deps));
}

// A local source that plays a tone, 10 ms of mono 48 kHz at a time in real
// time, from its creation until it is destroyed.
class ToneSource final : public LocalAudioSource {
 public:
  explicit ToneSource(double frequency) : tone_(frequency, 48000) {
    thread_ = std::thread([this] {
      std::vector<int16_t> block(480);
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        tone_.fill(block.data(), 480, 1);
        broadcaster_.on_data(block.data(), 48000, 1, block.size());
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~ToneSource() override {
    stop_ = true;
    thread_.join();
  }
  void add_sink(AudioTrackSinkInterface* sink) override { broadcaster_.add_sink(sink); }
  void remove_sink(AudioTrackSinkInterface* sink) override { broadcaster_.remove_sink(sink); }

 private:
  Tone tone_;
  AudioBroadcaster broadcaster_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps everything a track's source hands it.
class AudioCollector final : public AudioTrackSinkInterface {
 public:
  void on_data(const void* data, int, int sample_rate, std::size_t channels, std::size_t frames) override {
    auto* samples = static_cast<const int16_t*>(data);
    waiter.update([&] {
      rate = sample_rate;
      this->channels = channels;
      heard.insert(heard.end(), samples, samples + frames * channels);
    });
  }
  // Waits until `seconds` of sound have arrived.
  bool wait_seconds(double seconds, std::chrono::milliseconds bound = 20s) {
    return waiter.wait_for([&] { return channels > 0 && heard.size() >= seconds * rate * channels; }, bound);
  }
  // The frequency of the last half second.
  double frequency() {
    double measured = 0;
    waiter.update([&] {
      const std::size_t half = static_cast<std::size_t>(rate / 2) * channels;
      if (heard.size() >= half) measured = measure_frequency({heard.end() - half, heard.end()}, channels, rate);
    });
    return measured;
  }

  Waiter waiter;
  std::vector<int16_t> heard;
  int rate = 0;
  std::size_t channels = 0;
};

}  // namespace kest::engine::testing
