#include "livekit/platform_audio.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log/log.hpp"
#include "livekit/media_factory.hpp"
#include "livekit/shared_while_used.hpp"
#include "rtc/audio_device_controller.hpp"

namespace kest::livekit {

namespace {

constexpr std::string_view platform_audio_log_target = "kest::livekit";

// The process's one recording switch: counts the microphone tracks that send
// and keeps the real device recording exactly while one does. Opening and
// closing the sound server's stream waits for the engine and the server, so
// it happens on a thread of its own; a burst of changes is carried out as its
// last state.
class Microphone {
 public:
  explicit Microphone(rtc::AudioDeviceController devices) : devices_(std::move(devices)), worker_([this] { run(); }) {}
  ~Microphone() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_one();
    worker_.join();
  }
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // The one every open handle shares: made by the first, gone with the last
  // (whose release of the device also ends a recording that runs).
  static std::shared_ptr<Microphone> shared(const rtc::AudioDeviceController& devices) {
    return shared_while_used<Microphone>([&] { return std::make_shared<Microphone>(devices); });
  }

  // One more (+1) or one fewer (-1) sending track; never waits.
  void count(int change) {
    {
      std::lock_guard lock(mutex_);
      sending_ += change;
    }
    changed_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "kest-mic");
    bool recording = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || (sending_ > 0) != recording; });
      if (closing_) return;
      recording = sending_ > 0;
      lock.unlock();
      if (!recording) {
        devices_.stop_recording();
      } else {
        // Both are asked even when opening fails: while the sound server is
        // away the device keeps the wish and records once the server is back.
        const bool opened = devices_.init_recording();
        const bool started = devices_.start_recording();
        if (!opened || !started)
          log::warn(platform_audio_log_target, "the microphone could not be opened; its tracks carry silence");
      }
      lock.lock();
    }
  }

  const rtc::AudioDeviceController devices_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int sending_ = 0;       // guarded by mutex_
  bool closing_ = false;  // guarded by mutex_
  std::thread worker_;    // last: it starts once the rest is made
};

// A microphone track's place in the count, shared by the track's copies: it
// counts from the track's making, while the track sends, until its last copy
// goes. A track that outlives every handle counts nowhere.
class MicrophoneUse final : public SendingObserver {
 public:
  explicit MicrophoneUse(std::weak_ptr<Microphone> microphone) : microphone_(std::move(microphone)) { tell(+1); }
  ~MicrophoneUse() override {
    if (sending_) tell(-1);
  }
  MicrophoneUse(const MicrophoneUse&) = delete;
  MicrophoneUse& operator=(const MicrophoneUse&) = delete;

  void sending_changed(bool sending) override {
    if (sending_.exchange(sending) != sending) tell(sending ? +1 : -1);
  }

 private:
  void tell(int change) const {
    if (auto microphone = microphone_.lock()) microphone->count(change);
  }

  std::weak_ptr<Microphone> microphone_;
  std::atomic<bool> sending_{true};
};

}  // namespace

// One hold on the real device; the factory is kept so that the device the
// hold counts on outlives it.
struct PlatformAudio::Hold {
  explicit Hold(std::shared_ptr<rtc::PeerConnectionFactory> factory)
      : factory(std::move(factory)), devices(this->factory->audio_device_controller()) {}
  ~Hold() {
    // The last hold's microphone finishes its switching before the device
    // is let go.
    microphone.reset();
    if (held) devices.release_platform_adm();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  std::shared_ptr<rtc::PeerConnectionFactory> factory;
  rtc::AudioDeviceController devices;
  std::shared_ptr<Microphone> microphone;
  bool held = false;
};

std::expected<PlatformAudio, Error> PlatformAudio::open() {
  auto hold = std::make_shared<Hold>(media_factory());
  auto& devices = hold->devices;
  if (!devices.acquire_platform_adm()) return std::unexpected(Error{Error::Kind::Audio, "no sound server answers"});
  hold->held = true;
  hold->microphone = Microphone::shared(devices);
  devices.set_playout_enabled(true);
  devices.set_recording_enabled(true);
  // Already playing (another hold, or a film's sound) is fine: both answer
  // success on a running stream.
  if (!devices.init_playout() || !devices.start_playout())
    return std::unexpected(Error{Error::Kind::Audio, "the speaker could not be opened"});
  return PlatformAudio(std::move(hold));
}

PlatformAudio::Devices PlatformAudio::devices() const {
  // One listing per direction, so that a device added or removed meanwhile
  // never puts one device's name beside another's id.
  const auto& devices = hold_->devices;
  const auto ours = [](std::vector<rtc::AudioDevice> listed) {
    std::vector<Device> out;
    out.reserve(listed.size());
    for (auto& device : listed) out.push_back({std::move(device.id), std::move(device.name)});
    return out;
  };
  return {ours(devices.playout_device_list()), ours(devices.recording_device_list())};
}

std::expected<void, Error> PlatformAudio::choose_speaker(const std::string& id) const {
  if (hold_->devices.set_playout_device_by_id(id)) return {};
  return std::unexpected(Error{Error::Kind::Audio, "there is no speaker " + id});
}

std::expected<void, Error> PlatformAudio::choose_microphone(const std::string& id) const {
  if (hold_->devices.set_recording_device_by_id(id)) return {};
  return std::unexpected(Error{Error::Kind::Audio, "there is no microphone " + id});
}

std::shared_ptr<void> PlatformAudio::watch_sound_server(std::function<void(bool available)> handler) const {
  return hold_->devices.watch_sound_server(std::move(handler));
}

LocalAudioTrack PlatformAudio::microphone_track(std::string name) const {
  return LocalAudioTrack(std::move(name), hold_->factory->create_device_audio_track(new_track_cid()),
                         std::make_shared<MicrophoneUse>(hold_->microphone));
}

}  // namespace kest::livekit
