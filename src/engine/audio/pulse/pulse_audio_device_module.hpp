#pragma once
// The audio device module over PulseAudio (PipeWire's pulse server serves it
// too). Device ids are the sound server's device names, device names its
// descriptions; choosing a device moves an open stream to it. Playout and
// recording are 48 kHz 16-bit streams moved in 10 ms blocks by two threads of
// their own, "kest-audio-play" and "kest-audio-rec", which call the transport
// outside the server's lock. When the sound server goes away (it restarted,
// or crashed), "kest-audio-back" connects again as soon as it is back and
// reopens the streams that were in use; meanwhile opening a stream fails.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_device_module.hpp"

namespace kest::engine {

class PulseAudioDeviceModule final : public AudioDeviceModule {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr std::size_t kFramesPerBlock = kSampleRate / 100;

  PulseAudioDeviceModule() = default;
  ~PulseAudioDeviceModule() override;
  PulseAudioDeviceModule(const PulseAudioDeviceModule&) = delete;
  PulseAudioDeviceModule& operator=(const PulseAudioDeviceModule&) = delete;

  int32_t active_audio_layer(AudioLayer* layer) const override;
  int32_t register_audio_callback(AudioTransport* transport) override;

  int32_t init() override;
  int32_t terminate() override;
  bool initialized() const override;

  std::vector<ListedDevice> playout_device_list() override;
  std::vector<ListedDevice> recording_device_list() override;
  int16_t playout_devices() override;
  int16_t recording_devices() override;
  int32_t playout_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t recording_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t set_playout_device(uint16_t index) override;
  int32_t set_playout_device(DefaultDevice device) override;
  int32_t set_playout_device(const std::string& guid) override;
  int32_t set_recording_device(uint16_t index) override;
  int32_t set_recording_device(DefaultDevice device) override;
  int32_t set_recording_device(const std::string& guid) override;

  int32_t playout_is_available(bool* available) override;
  int32_t init_playout() override;
  bool playout_is_initialized() const override;
  int32_t recording_is_available(bool* available) override;
  int32_t init_recording() override;
  bool recording_is_initialized() const override;

  int32_t start_playout() override;
  int32_t stop_playout() override;
  bool playing() const override;
  int32_t start_recording() override;
  int32_t stop_recording() override;
  bool recording() const override;

  int32_t init_speaker() override;
  bool speaker_is_initialized() const override;
  int32_t init_microphone() override;
  bool microphone_is_initialized() const override;

  int32_t speaker_volume_is_available(bool* available) override;
  int32_t set_speaker_volume(uint32_t volume) override;
  int32_t speaker_volume(uint32_t* volume) const override;
  int32_t max_speaker_volume(uint32_t* max_volume) const override;
  int32_t min_speaker_volume(uint32_t* min_volume) const override;

  int32_t microphone_volume_is_available(bool* available) override;
  int32_t set_microphone_volume(uint32_t volume) override;
  int32_t microphone_volume(uint32_t* volume) const override;
  int32_t max_microphone_volume(uint32_t* max_volume) const override;
  int32_t min_microphone_volume(uint32_t* min_volume) const override;

  int32_t speaker_mute_is_available(bool* available) override;
  int32_t set_speaker_mute(bool enable) override;
  int32_t speaker_mute(bool* enabled) const override;
  int32_t microphone_mute_is_available(bool* available) override;
  int32_t set_microphone_mute(bool enable) override;
  int32_t microphone_mute(bool* enabled) const override;

  int32_t stereo_playout_is_available(bool* available) const override;
  int32_t set_stereo_playout(bool enable) override;
  int32_t stereo_playout(bool* enabled) const override;
  int32_t stereo_recording_is_available(bool* available) const override;
  int32_t set_stereo_recording(bool enable) override;
  int32_t stereo_recording(bool* enabled) const override;

  int32_t playout_delay(uint16_t* delay_ms) const override;

  bool built_in_aec_is_available() const override;
  bool built_in_agc_is_available() const override;
  bool built_in_ns_is_available() const override;
  int32_t enable_built_in_aec(bool enable) override;
  int32_t enable_built_in_agc(bool enable) override;
  int32_t enable_built_in_ns(bool enable) override;

  int32_t set_observer(AudioDeviceObserver* observer) override;

 private:
  enum class Direction { Playout, Recording };
  struct Device {
    std::string name;         // the server's device name: the stable id
    std::string description;  // what people read
    bool processing = false;  // the server's echo-cancelling source
  };
  // Per direction: the chosen device (empty: the server's default), the
  // stream and its thread, and the level and mute that apply to the stream.
  struct Channel {
    std::string device;
    pa_stream* stream = nullptr;
    std::thread thread;
    bool running = false;  // the playout thread runs on; written under the server lock
    bool started = false;
    // What the engine asked for, kept while the sound server is away.
    bool wanted_open = false;
    bool wanted_started = false;
    bool stereo = false;
    uint32_t volume = PA_VOLUME_NORM;
    bool mute = false;
  };

  std::vector<Device> list_devices(Direction direction) const;
  int32_t device_name(Direction direction, uint16_t index, char* name, char* guid) const;
  std::vector<ListedDevice> device_list(Direction direction) const;
  int32_t select_device(Direction direction, uint16_t index);
  int32_t select_device(Direction direction, const std::string& guid);
  int32_t select_named(Direction direction, const std::string& name);
  std::optional<std::string> processing_source() const;
  bool processing_wanted() const;

  int32_t open_stream(Direction direction);
  int32_t start_stream(Direction direction);
  void close_stream(Direction direction);
  // A ready context is taken: marked up and told of device changes; under
  // the loop lock.
  void take_connection();
  // A new context connecting to the server; under both locks.
  void replace_context();
  void watch_server();
  // Waits until the current context is ready (true) or has failed.
  bool wait_until_connected();
  int32_t set_stream_volume(Direction direction, uint32_t volume);
  int32_t set_stream_mute(Direction direction, bool mute);
  int32_t set_stereo(Direction direction, bool enable);
  // Writes a field read under the operation lock; answers 0.
  template <typename T>
  int32_t locked_answer(T* out, const T& field) const {
    std::lock_guard lock(operation_mutex_);
    *out = field;
    return 0;
  }
  bool wait_for(pa_operation* operation) const;

  void play_loop();
  void record_loop();
  void deliver(const int16_t* samples, std::size_t frames, std::size_t channels);

  static void on_context_state(pa_context* context, void* self);
  static void on_context_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_stream_moved(pa_stream* stream, void* self);
  static void on_stream_writable(pa_stream* stream, std::size_t bytes, void* self);
  static void on_stream_readable(pa_stream* stream, std::size_t bytes, void* self);

  Channel& channel(Direction direction) { return direction == Direction::Playout ? playout_ : recording_; }

  // Serialises the module's operations; taken before the server lock.
  mutable std::mutex operation_mutex_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // replaced under both locks
  bool connected_ = false;         // the context has been ready; under the server lock

  // The sound server's loss, from the server's thread to "kest-audio-back".
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool server_lost_ = false;  // guarded by watch_mutex_
  std::atomic<bool> ending_{false};
  std::thread watcher_;
  Channel playout_;
  Channel recording_;
  bool aec_ = false;
  bool agc_ = false;
  bool ns_ = false;

  std::atomic<AudioDeviceObserver*> observer_{nullptr};

  std::mutex transport_mutex_;
  AudioTransport* transport_ = nullptr;

  // Recorded sound between the server's thread and "kest-audio-rec".
  std::mutex captured_mutex_;
  std::condition_variable captured_ready_;
  std::vector<int16_t> captured_;
  bool capture_running_ = false;
};

}  // namespace kest::engine
