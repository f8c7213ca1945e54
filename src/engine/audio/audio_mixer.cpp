/*
 * Sums 10 ms from each registered source into 32-bit totals, brings them under the 16-bit limit
 * with a gain that carries over from block to block, and writes the result to the caller's frame.
 * Sources are pulled one after another through a single scratch frame, and their channel counts
 * are adapted while adding. One mutex covers the source list, the scratch frame, the totals and
 * the gain.
 */
#include "engine/audio/audio_mixer.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine/logging.hpp"

namespace kest::engine {
namespace {

constexpr const char* kAudioMixerFile = "audio_mixer.cpp";

// After a loud block has pulled the gain down, it comes back by this factor
// a block (about 0.5 s from half to full gain).
constexpr float kGainRecovery = 1.014f;

}  // namespace

std::shared_ptr<AudioMixer> AudioMixer::create() { return std::shared_ptr<AudioMixer>(new AudioMixer()); }

bool AudioMixer::add_source(Source* source) {
  std::lock_guard lock(mutex_);
  if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
  sources_.push_back(source);
  return true;
}

void AudioMixer::remove_source(Source* source) {
  std::lock_guard lock(mutex_);
  std::erase(sources_, source);
}

std::size_t AudioMixer::source_count() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

void AudioMixer::mix(std::size_t num_channels, int sample_rate_hz, AudioFrame* out) {
  const std::size_t frames = static_cast<std::size_t>(std::max(sample_rate_hz, 0) / 100);
  // The output starts out muted and is unmuted only after some source has been added, so the early
  // returns below leave silence behind.
  out->update_frame(0, nullptr, frames, sample_rate_hz, AudioFrame::SpeechType::Normal,
                    AudioFrame::VadActivity::Unknown, num_channels);
  const std::size_t samples = out->samples();
  if (samples == 0) return;

  // Held while the sources are called: once remove_source() returns, no mix is still using that
  // source. A source must not add or remove sources from its callback, as this mutex is not
  // recursive.
  std::lock_guard lock(mutex_);
  std::fill_n(sum_.begin(), samples, 0);
  bool audible = false;
  for (Source* source : sources_) {
    // Muting the scratch frame keeps the previous source's sound from being mixed again when this
    // source answers Normal without filling it.
    source_frame_.update_frame(0, nullptr, 0, 0, AudioFrame::SpeechType::Undefined, AudioFrame::VadActivity::Unknown,
                               0);
    auto info = source->get_audio_frame_with_info(sample_rate_hz, &source_frame_);
    if (info != Source::AudioFrameInfo::Normal || source_frame_.muted()) continue;
    const std::size_t in_channels = source_frame_.num_channels;
    if (source_frame_.sample_rate_hz != sample_rate_hz || source_frame_.samples_per_channel != frames ||
        in_channels == 0) {
      logging::log(LoggingSeverity::Warning, kAudioMixerFile,
                   "AudioMixer: source {} gave {} frames at {} Hz for 10 ms at {} Hz; skipped", source->ssrc(),
                   source_frame_.samples_per_channel, source_frame_.sample_rate_hz, sample_rate_hz);
      continue;
    }
    auto in = source_frame_.data();
    if (in_channels == num_channels) {
      for (std::size_t i = 0; i < samples; ++i) sum_[i] += in[i];
    } else {
      for (std::size_t f = 0; f < frames; ++f) {
        const int16_t* frame_in = &in[f * in_channels];
        int32_t* frame_out = &sum_[f * num_channels];
        if (num_channels == 1) {
          int32_t total = 0;
          for (std::size_t c = 0; c < in_channels; ++c) total += frame_in[c];
          // The average keeps a downmix at the level of its inputs: 100 and 200 give 150. The cast
          // keeps the division signed; with an unsigned divisor a negative total would turn into a
          // huge value.
          frame_out[0] += total / static_cast<int32_t>(in_channels);
        } else {
          // Input channels repeat as needed: mono goes to both sides of stereo, and stereo fills
          // four channels as 0, 1, 0, 1. Input channels beyond num_channels are left out.
          for (std::size_t c = 0; c < num_channels; ++c) frame_out[c] += frame_in[c % in_channels];
        }
      }
    }
    audible = true;
  }
  if (!audible) return;

  int32_t peak = 0;
  for (std::size_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(sum_[i]));
  gain_ = std::min(1.0f, gain_ * kGainRecovery);
  // A peak of 65534 drops the gain to 0.5 at once. If the next peak is 40000, the gain recovers to
  // 0.507 and stays there, since 20280 fits.
  if (static_cast<float>(peak) * gain_ > 32767.0f) gain_ = 32767.0f / static_cast<float>(peak);
  auto data = out->mutable_data();
  if (gain_ >= 1.0f) {
    // The common case: the sum fits as it is.
    for (std::size_t i = 0; i < samples; ++i) data[i] = static_cast<int16_t>(std::clamp(sum_[i], -32768, 32767));
    return;
  }
  for (std::size_t i = 0; i < samples; ++i)
    data[i] = static_cast<int16_t>(std::clamp(static_cast<float>(sum_[i]) * gain_, -32768.0f, 32767.0f));
}

}  // namespace kest::engine
