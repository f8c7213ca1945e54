/*
 * Runs a thread that pulls playout sound from the registered callback and discards it. init starts
 * the thread, start_playout lets its pulls reach the callback, and terminate joins it. The
 * device's mutex covers the callback, the flags and the sample buffer; PullTask has a separate
 * mutex for its stop flag.
 */
#include "rtc/bridge/synthetic_audio_device.hpp"

#include <pthread.h>

#include <chrono>

namespace kest::rtc::bridge {

SyntheticAudioDevice::PullTask::PullTask(SyntheticAudioDevice& device) {
  thread_ = std::thread([this, &device] {
    // Linux keeps the first 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), std::string("SyntheticAudioDevice").substr(0, 15).c_str());
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      device.pull();
      // Adding to the last deadline, not to the present time, avoids drift: after a first pull of
      // 25 ms the deadlines at 10 and 20 ms have passed, so two more pulls follow at once.
      next += std::chrono::milliseconds(10);
      lock.lock();
      wake_.wait_until(lock, next, [this] { return stop_; });
    }
  });
}

SyntheticAudioDevice::PullTask::~PullTask() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

SyntheticAudioDevice::~SyntheticAudioDevice() { terminate(); }

void SyntheticAudioDevice::pull() {
  // Held through the callback, so once register_audio_callback or stop_playout returns, no pull
  // still uses the old state. The callback must not call this device's locking methods.
  std::lock_guard lock(mutex_);
  if (!playing_ || !callback_) return;
  std::size_t samples_out = 0;
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  // 2 * kChannels is the size of one frame in bytes: two 16-bit samples make 4.
  callback_->need_more_play_data(kFramesPerPull, 2 * kChannels, kChannels, kSampleRate, samples_.data(), samples_out,
                                 &elapsed_time_ms, &ntp_time_ms);
}

int32_t SyntheticAudioDevice::active_audio_layer(AudioLayer* layer) const {
  *layer = AudioLayer::Dummy;
  return 0;
}

int32_t SyntheticAudioDevice::register_audio_callback(engine::AudioTransport* transport) {
  std::lock_guard lock(mutex_);
  callback_ = transport;
  return 0;
}

int32_t SyntheticAudioDevice::init() {
  std::lock_guard lock(mutex_);
  if (initialised_) return 0;
  task_ = std::make_unique<PullTask>(*this);
  initialised_ = true;
  return 0;
}

int32_t SyntheticAudioDevice::terminate() {
  std::unique_ptr<PullTask> task;
  {
    std::lock_guard lock(mutex_);
    initialised_ = false;
    // playing_ and callback_ are left as they are, so a later init resumes pulling with them.
    task = std::move(task_);
  }
  // Ending the pull waits for a pull in progress, which takes the lock.
  task.reset();
  return 0;
}

bool SyntheticAudioDevice::initialized() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

int32_t SyntheticAudioDevice::start_playout() {
  std::lock_guard lock(mutex_);
  playing_ = true;
  return 0;
}

int32_t SyntheticAudioDevice::stop_playout() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  return 0;
}

bool SyntheticAudioDevice::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

int32_t SyntheticAudioDevice::stereo_playout_is_available(bool* available) const {
  *available = true;
  return 0;
}

int32_t SyntheticAudioDevice::stereo_recording(bool* enabled) const {
  *enabled = true;
  return 0;
}

}  // namespace kest::rtc::bridge
