/*
 * Keeps one mixer, the sources added to it and the current playout device in a single locked
 * state. A wrapper handed in becomes a source owned by that state, while the engine's mixer gets
 * just a raw pointer to it. When the mixer pulls audio, the source forwards the request to its
 * wrapper and translates the integer answer. Starting playout is a separate step that does nothing
 * until a device has been set.
 */
#include "rtc/bridge/audio_mixer.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kest::rtc::bridge {

namespace {

struct PlayoutState {
  std::mutex mutex;
  std::shared_ptr<engine::AudioMixer> mixer;
  std::vector<std::shared_ptr<AudioMixerSource>> sources;
  std::weak_ptr<engine::AudioDeviceModule> device;
  // Still comparable once the device has expired, when `device` can no longer yield a pointer. It
  // is compared, never dereferenced.
  const engine::AudioDeviceModule* device_identity = nullptr;
};

PlayoutState& state() {
  // Never destroyed: the engine's threads may still play out while the
  // program ends.
  static auto& playout = *new PlayoutState;
  return playout;
}

}  // namespace

AudioMixerSource::AudioFrameInfo AudioMixerSource::get_audio_frame_with_info(int sample_rate_hz,
                                                                             engine::AudioFrame* frame) {
  switch (wrapper_->get_audio_frame_with_info(sample_rate_hz, *frame)) {
    case 0:
      return AudioFrameInfo::Normal;
    case 1:
      return AudioFrameInfo::Muted;
    default:
      return AudioFrameInfo::Error;
  }
}

std::shared_ptr<engine::AudioMixer> playout_mixer() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.mixer) s.mixer = engine::AudioMixer::create();
  return s.mixer;
}

void add_mixer_source(std::unique_ptr<AudioMixerSourceWrapper> wrapper) {
  auto source = std::make_shared<AudioMixerSource>(std::move(wrapper));
  // Fetched before the lock below: playout_mixer takes the same non-recursive mutex, so calling it
  // under that lock would deadlock.
  auto mixer = playout_mixer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  mixer->add_source(source.get());
  s.sources.push_back(std::move(source));
}

void remove_mixer_source(std::int32_t ssrc) {
  auto mixer = playout_mixer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it =
      std::find_if(s.sources.begin(), s.sources.end(), [&](const auto& source) { return source->ssrc() == ssrc; });
  if (it == s.sources.end()) return;
  // The mixer lets go of its raw pointer before erase drops the owning one; the other order would
  // leave the mixer pointing at a destroyed source.
  mixer->remove_source(it->get());
  s.sources.erase(it);
}

void ensure_mixer_playout() {
  std::shared_ptr<engine::AudioDeviceModule> device;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The strong reference keeps the device alive through the calls made after the lock is
    // released.
    device = s.device.lock();
  }
  // The device runs each call on the engine's worker thread and waits for it:
  // made outside the lock, so the worker thread can never wait for it.
  if (!device || device->playing()) return;
  if (device->init_playout() == 0) device->start_playout();
}

void set_playout_device(const std::shared_ptr<engine::AudioDeviceModule>& device) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.device = device;
  s.device_identity = device.get();
}

void clear_playout_device(const engine::AudioDeviceModule* device) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.device_identity != device) return;
  s.device.reset();
  s.device_identity = nullptr;
}

void update_audio_frame(engine::AudioFrame& frame, std::uint32_t timestamp, std::span<const std::int16_t> samples,
                        std::size_t samples_per_channel, std::int32_t sample_rate_hz, std::size_t num_channels) {
  frame.update_frame(timestamp, samples.data(), samples_per_channel, sample_rate_hz,
                     engine::AudioFrame::SpeechType::Normal, engine::AudioFrame::VadActivity::Unknown, num_channels);
}

}  // namespace kest::rtc::bridge
