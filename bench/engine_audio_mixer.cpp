// (a) The playout mixer's time for one 10 ms pull (48 kHz stereo) with 8
// sources, each answering a full block of a different tone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/audio/audio_mixer.hpp"

namespace {

using kest::engine::AudioFrame;
using kest::engine::AudioMixer;

// Eight sources compute their tones once, up front, so the timed loop holds only the mixer's pull
// and the short callbacks it makes into them. Each source answers with the same stored block every
// time, and the mixed result goes into one reused frame.
class ToneSource final : public AudioMixer::Source {
 public:
  ToneSource(int ssrc, double frequency) : ssrc_(ssrc), block_(960) {
    // 480 frames are 10 ms at 48 kHz, stored as 960 interleaved samples with left and right equal.
    for (std::size_t f = 0; f < 480; ++f)
      block_[2 * f] = block_[2 * f + 1] =
          static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / 48000));
  }
  AudioFrameInfo get_audio_frame_with_info(int sample_rate_hz, AudioFrame* frame) override {
    frame->update_frame(0, block_.data(), 480, sample_rate_hz, AudioFrame::SpeechType::Normal,
                        AudioFrame::VadActivity::Unknown, 2);
    return AudioFrameInfo::Normal;
  }
  int ssrc() const override { return ssrc_; }
  int preferred_sample_rate() const override { return 48000; }

 private:
  int ssrc_;
  std::vector<int16_t> block_;
};

void BM_MixerPull8Sources(benchmark::State& state) {
  auto mixer = AudioMixer::create();
  std::vector<std::unique_ptr<ToneSource>> sources;
  for (int i = 0; i < 8; ++i) {
    // Tones run from 200 to 900 Hz in steps of 100, so each fits whole cycles into 10 ms (200 Hz
    // fits two) and the repeated block joins without a jump.
    sources.push_back(std::make_unique<ToneSource>(i, 200.0 + 100 * i));
    mixer->add_source(sources.back().get());
  }
  AudioFrame out;
  for (auto _ : state) {
    mixer->mix(2, 48000, &out);
    benchmark::DoNotOptimize(out.data().data());
  }
}
BENCHMARK(BM_MixerPull8Sources)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
