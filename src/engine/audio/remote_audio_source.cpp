/*
 * Queues interleaved 16-bit samples under one mutex and hands them out as resampled, volume-scaled
 * 10 ms blocks. Pushing appends and trims the queue; pulling converts one block at the front, then
 * removes it. The volume is atomic, so changing it never waits for either.
 */
#include "engine/audio/remote_audio_source.hpp"

#include <algorithm>

namespace kest::engine {

// At least one channel, because the other methods divide by this count.
RemoteAudioSource::RemoteAudioSource(int ssrc, int sample_rate_hz, std::size_t num_channels)
    : ssrc_(ssrc), sample_rate_hz_(sample_rate_hz), num_channels_(std::max<std::size_t>(num_channels, 1)) {
  // Twice the limit, since a push appends before it trims: 48 kHz stereo keeps 19200 samples and
  // reserves 38400.
  buffer_.reserve(static_cast<std::size_t>(sample_rate_hz_) * num_channels_ * kMaxBufferedMs / 1000 * 2);
}

void RemoteAudioSource::push(const int16_t* samples, std::size_t count) {
  // A stray sample would shift the channels of everything queued after it.
  count -= count % num_channels_;
  const std::size_t limit = static_cast<std::size_t>(sample_rate_hz_) * num_channels_ * kMaxBufferedMs / 1000;
  std::lock_guard lock(mutex_);
  buffer_.insert(buffer_.end(), samples, samples + count);
  if (buffer_.size() > limit) buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(limit));
}

void RemoteAudioSource::set_volume(double volume) { volume_.store(static_cast<float>(std::clamp(volume, 0.0, 10.0))); }

std::size_t RemoteAudioSource::buffered_frames() const {
  std::lock_guard lock(mutex_);
  return buffer_.size() / num_channels_;
}

AudioMixer::Source::AudioFrameInfo RemoteAudioSource::get_audio_frame_with_info(int sample_rate_hz, AudioFrame* frame) {
  const std::size_t in_frames = static_cast<std::size_t>(sample_rate_hz_ / 100);
  const std::size_t out_frames = static_cast<std::size_t>(std::max(sample_rate_hz, 0) / 100);
  if (out_frames == 0 || out_frames * num_channels_ > AudioFrame::kMaxDataSamples) return AudioFrameInfo::Error;
  const float volume = volume_.load();
  frame->update_frame(0, nullptr, out_frames, sample_rate_hz, AudioFrame::SpeechType::Normal,
                      AudioFrame::VadActivity::Unknown, num_channels_);
  std::lock_guard lock(mutex_);
  // Until a whole 10 ms has arrived there is nothing to play.
  if (buffer_.size() < in_frames * num_channels_) return AudioFrameInfo::Muted;
  auto out = frame->mutable_data();
  for (std::size_t v = 0; v < out_frames; ++v) {
    // Linear interpolation between the two nearest received frames.
    const std::size_t scaled = v * in_frames * 256 / out_frames;
    const std::size_t k = scaled / 256;
    const int weight = static_cast<int>(scaled % 256);
    // Stays inside this block, the only input known to be queued. From 24 to 48 kHz, v = 479 gives
    // k = 239 and weight 128, so next stays 239 and the last frame repeats.
    const std::size_t next = std::min(k + 1, in_frames - 1);
    for (std::size_t c = 0; c < num_channels_; ++c) {
      const int a = buffer_[k * num_channels_ + c];
      const int b = buffer_[next * num_channels_ + c];
      const float value = static_cast<float>(a + (b - a) * weight / 256) * volume;
      out[v * num_channels_ + c] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
    }
  }
  // Removes 10 ms at the input rate, whatever rate was asked for.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(in_frames * num_channels_));
  return AudioFrameInfo::Normal;
}

}  // namespace kest::engine
