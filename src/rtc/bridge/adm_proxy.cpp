/*
 * Carries audio device calls over to the worker thread and there chooses between a synthetic
 * device, made with the object, and a real one made by the first successful acquire. Playout goes
 * to one or the other, while recording runs on the real device or not at all. Acquiring, releasing
 * and the two switches decide which is active, and the route methods then move a running stream
 * across. Volume, mute, names and built-in effects follow the real device's existence instead,
 * even with no holder left, and get a fixed answer without it.
 */
#include "rtc/bridge/adm_proxy.hpp"

#include "engine/logging.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kAdmProxyFile = "src/adm_proxy.cpp";

// The text goes in as an argument to "{}", so braces inside it are printed as they stand and not
// read as placeholders.
void log_error(std::string_view text) {
  engine::logging::log(engine::LoggingSeverity::Error, kAdmProxyFile, "{}", text);
}

}  // namespace

AdmProxy::AdmProxy(engine::Thread* worker_thread)
    : worker_(worker_thread), synthetic_(std::make_shared<SyntheticAudioDevice>()) {
  // A failed init is logged and the device kept, so the other methods can use synthetic_ without a
  // null check.
  if (synthetic_->init() != 0) log_error("AdmProxy: Failed to initialize synthetic ADM");
}

AdmProxy::~AdmProxy() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kAdmProxyFile, "AdmProxy::~AdmProxy()");
  // Both devices end on the worker thread, where their other calls run, and the destructor waits
  // for that before the members go.
  on_worker([this] {
    synthetic_->terminate();
    synthetic_.reset();
    if (platform_) {
      platform_->terminate();
      platform_.reset();
    }
  });
}

// The new device stays in a local until it is fully set up, so after a failed create or init
// platform_ is still null and the next acquire tries again from the start.
bool AdmProxy::ensure_platform_adm() {
  if (platform_) return true;
  auto device = engine::create_platform_audio_device_module();
  if (!device) {
    log_error("AdmProxy: CreateAudioDeviceModule returned nullptr");
    return false;
  }
  if (const int32_t code = device->init(); code != 0) {
    engine::logging::log(engine::LoggingSeverity::Error, kAdmProxyFile,
                         "AdmProxy: Platform ADM Init() failed with error={}", code);
    return false;
  }
  if (callback_) device->register_audio_callback(callback_);
  // An empty choice makes no call, so the device keeps its own default. For a set one, std::visit
  // hands over the stored type and the generic lambdas below pick the matching overload: a
  // uint16_t 2 goes to the index form, a std::string to the guid form.
  auto replay = [&](const std::optional<DeviceChoice>& choice, auto select) {
    if (choice) std::visit([&](auto value) { select(value); }, *choice);
  };
  // The results of the replayed settings are ignored, so a remembered choice that the device
  // refuses does not make the acquire fail.
  replay(playout_device_, [&](auto value) { device->set_playout_device(value); });
  replay(recording_device_, [&](auto value) { device->set_recording_device(value); });
  device->set_observer(sound_watch_.get());
  if (stereo_playout_) device->set_stereo_playout(*stereo_playout_);
  if (stereo_recording_) device->set_stereo_recording(*stereo_recording_);
  platform_ = std::move(device);
  return true;
}

// platform_ stays set after the last release, so its presence alone does not mean that someone
// holds it: with the device made, the switch on and ref_count_ 0, the answer is false.
bool AdmProxy::platform_playout_active() const { return platform_ && ref_count_ > 0 && playout_enabled_; }
bool AdmProxy::platform_recording_active() const { return platform_ && ref_count_ > 0 && recording_enabled_; }

// Not null before the destructor runs, as synthetic_ is reset only there. The next acquire,
// release or switch can change the answer, so use the pointer within the same worker call and do
// not store it.
engine::AudioDeviceModule* AdmProxy::playout_target() const {
  if (platform_playout_active()) return platform_.get();
  return synthetic_.get();
}

// Call this after ref_count_ or playout_enabled_ has changed, since it reads the new state. It
// does nothing while the engine has not asked for playout.
void AdmProxy::route_playout() {
  if (!playout_requested_) return;
  if (platform_playout_active()) {
    // The old device stops before the new one starts, because both have the same callback
    // registered and would otherwise drive it at the same time.
    synthetic_->stop_playout();
    // The engine's own init_playout may have gone to the synthetic device, so the real one is
    // initialized here.
    platform_->init_playout();
    platform_->start_playout();
  } else {
    // This also runs when nothing has moved, as when the switch is turned on with no holder. The
    // synthetic device may then be playing already, so its start_playout must bear a repeated
    // call.
    if (platform_) platform_->stop_playout();
    synthetic_->start_playout();
  }
}

void AdmProxy::route_recording() {
  if (!recording_requested_) return;
  // Stopped in either case, so that init_recording below meets a device that is not recording.
  if (platform_) platform_->stop_recording();
  if (platform_recording_active()) {
    platform_->init_recording();
    platform_->start_recording();
  } else {
    // With nothing to record on, the request is dropped: turning the switch off and on again does
    // not resume recording until start_recording is called.
    recording_requested_ = false;
  }
}

bool AdmProxy::acquire_platform_adm() {
  return on_worker([this] {
    if (!ensure_platform_adm()) {
      log_error("AdmProxy::AcquirePlatformAdm() - Failed to create Platform ADM");
      return false;
    }
    // The count before the increment decides: 0 to 1 goes on to the routing, 1 to 2 returns
    // because the streams have already moved. It must be raised before the routing, which needs a
    // count above 0 to pick the real device.
    if (ref_count_++ > 0) return true;
    route_playout();
    route_recording();
    return true;
  });
}

void AdmProxy::release_platform_adm() {
  on_worker([this] {
    // An unmatched release is ignored, so the count never falls below 0 and the next acquire still
    // counts as the first.
    if (ref_count_ <= 0) {
      engine::logging::log(engine::LoggingSeverity::Warning, kAdmProxyFile,
                           "AdmProxy::ReleasePlatformAdm() called with ref_count={}", ref_count_);
      return;
    }
    // From 2 to 1 another holder remains and nothing moves. From 1 to 0 playout returns to the
    // synthetic device and recording stops, but platform_ is kept for a later acquire.
    if (--ref_count_ > 0) return;
    route_playout();
    route_recording();
  });
}

int32_t AdmProxy::platform_ref_count() const {
  return on_worker([this] { return ref_count_; });
}

// The switch may be set before anyone holds the real device; it then takes effect at the first
// acquire.
void AdmProxy::set_playout_enabled(bool enabled) {
  on_worker([this, enabled] {
    if (playout_enabled_ == enabled) return;
    playout_enabled_ = enabled;
    route_playout();
  });
}

void AdmProxy::set_recording_enabled(bool enabled) {
  on_worker([this, enabled] {
    // A repeated value must not reach route_recording, which would stop and restart a recording in
    // progress.
    if (recording_enabled_ == enabled) return;
    recording_enabled_ = enabled;
    route_recording();
  });
}

int32_t AdmProxy::active_audio_layer(AudioLayer* layer) const {
  return on_worker([&] {
    if (platform_) return platform_->active_audio_layer(layer);
    *layer = AudioLayer::Dummy;
    return 0;
  });
}

int32_t AdmProxy::register_audio_callback(engine::AudioTransport* transport) {
  return on_worker([&] {
    // Both devices get the transport whichever is active, so a change of route needs no new
    // registration.
    callback_ = transport;
    synthetic_->register_audio_callback(transport);
    if (platform_) platform_->register_audio_callback(transport);
    return 0;
  });
}

// Both devices are terminated even when the first reports an error, and the synthetic one's error
// wins: 0 and -1 give -1, while -2 and -1 give -2.
int32_t AdmProxy::terminate() {
  return on_worker([&] {
    const int32_t synthetic = synthetic_->terminate();
    const int32_t platform = platform_ ? platform_->terminate() : 0;
    return synthetic != 0 ? synthetic : platform;
  });
}

bool AdmProxy::initialized() const {
  // init() itself does nothing, so the answer reflects the devices set up in the constructor and
  // in ensure_platform_adm; one is enough.
  return on_worker([&] { return synthetic_->initialized() || (platform_ && platform_->initialized()); });
}

// The synthetic device is not listed: until the real one is made, the lists are empty and the
// counts 0.
std::vector<AdmProxy::ListedDevice> AdmProxy::playout_device_list() {
  return forwarded([](auto& d) { return d.playout_device_list(); }, std::vector<ListedDevice>{});
}
std::vector<AdmProxy::ListedDevice> AdmProxy::recording_device_list() {
  return forwarded([](auto& d) { return d.recording_device_list(); }, std::vector<ListedDevice>{});
}
int16_t AdmProxy::playout_devices() {
  return forwarded([](auto& d) { return d.playout_devices(); }, int16_t{0});
}
int16_t AdmProxy::recording_devices() {
  return forwarded([](auto& d) { return d.recording_devices(); }, int16_t{0});
}
// Without the real device the answer is -1 and both buffers are left untouched.
int32_t AdmProxy::playout_device_name(uint16_t index, char name[engine::kAdmMaxDeviceNameSize],
                                      char guid[engine::kAdmMaxGuidSize]) {
  return forwarded([&](auto& d) { return d.playout_device_name(index, name, guid); }, -1);
}
int32_t AdmProxy::recording_device_name(uint16_t index, char name[engine::kAdmMaxDeviceNameSize],
                                        char guid[engine::kAdmMaxGuidSize]) {
  return forwarded([&](auto& d) { return d.recording_device_name(index, name, guid); }, -1);
}

// The choice is stored first and stays stored even when the device refuses it. With no real device
// the answer is 0, meaning only that it is kept. The three forms share one member, so a guid set
// after index 2 replaces it.
int32_t AdmProxy::set_playout_device(uint16_t index) {
  return on_worker([&] {
    playout_device_ = index;
    return platform_ ? platform_->set_playout_device(index) : 0;
  });
}
int32_t AdmProxy::set_playout_device(DefaultDevice device) {
  return on_worker([&] {
    playout_device_ = device;
    return platform_ ? platform_->set_playout_device(device) : 0;
  });
}
int32_t AdmProxy::set_playout_device(const std::string& guid) {
  return on_worker([&] {
    playout_device_ = guid;
    return platform_ ? platform_->set_playout_device(guid) : 0;
  });
}
int32_t AdmProxy::set_recording_device(uint16_t index) {
  return on_worker([&] {
    recording_device_ = index;
    return platform_ ? platform_->set_recording_device(index) : 0;
  });
}
int32_t AdmProxy::set_recording_device(DefaultDevice device) {
  return on_worker([&] {
    recording_device_ = device;
    return platform_ ? platform_->set_recording_device(device) : 0;
  });
}
int32_t AdmProxy::set_recording_device(const std::string& guid) {
  return on_worker([&] {
    recording_device_ = guid;
    return platform_ ? platform_->set_recording_device(guid) : 0;
  });
}

// True without the real device, as the synthetic one can play; recording_is_available is false
// then.
int32_t AdmProxy::playout_is_available(bool* available) {
  return availability(available, true, [&](auto& d) { return d.playout_is_available(available); });
}

int32_t AdmProxy::init_playout() {
  return on_worker([&] { return playout_target()->init_playout(); });
}

bool AdmProxy::playout_is_initialized() const {
  return on_worker([&] { return playout_target()->playout_is_initialized(); });
}

int32_t AdmProxy::recording_is_available(bool* available) {
  return availability(available, false, [&](auto& d) { return d.recording_is_available(available); });
}

int32_t AdmProxy::init_recording() {
  return on_worker([&] { return platform_recording_active() ? platform_->init_recording() : 0; });
}

bool AdmProxy::recording_is_initialized() const {
  return on_worker([&] { return platform_recording_active() && platform_->recording_is_initialized(); });
}

int32_t AdmProxy::start_playout() {
  return on_worker([&] {
    // Kept even when the start fails, so the next change of route tries again on the device chosen
    // then.
    playout_requested_ = true;
    return playout_target()->start_playout();
  });
}

int32_t AdmProxy::stop_playout() {
  return on_worker([&] {
    // With the request cleared, later acquires and releases leave playout alone. Both devices are
    // told to stop, whichever was active, and their results are ignored.
    playout_requested_ = false;
    synthetic_->stop_playout();
    if (platform_) platform_->stop_playout();
    return 0;
  });
}

bool AdmProxy::playing() const {
  return on_worker([&] { return playout_target()->playing(); });
}

int32_t AdmProxy::start_recording() {
  return on_worker([&] {
    // While recording is inactive this reports 0 but leaves no request behind, so a later acquire
    // or switch does not begin recording by itself.
    if (!platform_recording_active()) return 0;
    recording_requested_ = true;
    return platform_->start_recording();
  });
}

int32_t AdmProxy::stop_recording() {
  return on_worker([&] {
    recording_requested_ = false;
    return platform_recording_active() ? platform_->stop_recording() : 0;
  });
}

bool AdmProxy::recording() const {
  return on_worker([&] { return platform_recording_active() && platform_->recording(); });
}

int32_t AdmProxy::init_speaker() {
  return forwarded([](auto& d) { return d.init_speaker(); }, 0);
}
bool AdmProxy::speaker_is_initialized() const {
  return forwarded([](auto& d) { return d.speaker_is_initialized(); }, true);
}
int32_t AdmProxy::init_microphone() {
  return forwarded([](auto& d) { return d.init_microphone(); }, 0);
}
bool AdmProxy::microphone_is_initialized() const {
  return forwarded([](auto& d) { return d.microphone_is_initialized(); }, false);
}

// Without the real device the volume and mute questions answer false, and the matching setters and
// getters return -1 and write nothing.
int32_t AdmProxy::speaker_volume_is_available(bool* available) {
  return availability(available, false, [&](auto& d) { return d.speaker_volume_is_available(available); });
}
int32_t AdmProxy::microphone_volume_is_available(bool* available) {
  return availability(available, false, [&](auto& d) { return d.microphone_volume_is_available(available); });
}
int32_t AdmProxy::speaker_mute_is_available(bool* available) {
  return availability(available, false, [&](auto& d) { return d.speaker_mute_is_available(available); });
}
int32_t AdmProxy::microphone_mute_is_available(bool* available) {
  return availability(available, false, [&](auto& d) { return d.microphone_mute_is_available(available); });
}

int32_t AdmProxy::set_speaker_volume(uint32_t volume) {
  return forwarded([&](auto& d) { return d.set_speaker_volume(volume); }, -1);
}
int32_t AdmProxy::speaker_volume(uint32_t* volume) const {
  return forwarded([&](auto& d) { return d.speaker_volume(volume); }, -1);
}
int32_t AdmProxy::max_speaker_volume(uint32_t* max_volume) const {
  return forwarded([&](auto& d) { return d.max_speaker_volume(max_volume); }, -1);
}
int32_t AdmProxy::min_speaker_volume(uint32_t* min_volume) const {
  return forwarded([&](auto& d) { return d.min_speaker_volume(min_volume); }, -1);
}
int32_t AdmProxy::set_microphone_volume(uint32_t volume) {
  return forwarded([&](auto& d) { return d.set_microphone_volume(volume); }, -1);
}
int32_t AdmProxy::microphone_volume(uint32_t* volume) const {
  return forwarded([&](auto& d) { return d.microphone_volume(volume); }, -1);
}
int32_t AdmProxy::max_microphone_volume(uint32_t* max_volume) const {
  return forwarded([&](auto& d) { return d.max_microphone_volume(max_volume); }, -1);
}
int32_t AdmProxy::min_microphone_volume(uint32_t* min_volume) const {
  return forwarded([&](auto& d) { return d.min_microphone_volume(min_volume); }, -1);
}
int32_t AdmProxy::set_speaker_mute(bool enable) {
  return forwarded([&](auto& d) { return d.set_speaker_mute(enable); }, -1);
}
int32_t AdmProxy::speaker_mute(bool* enabled) const {
  return forwarded([&](auto& d) { return d.speaker_mute(enabled); }, -1);
}
int32_t AdmProxy::set_microphone_mute(bool enable) {
  return forwarded([&](auto& d) { return d.set_microphone_mute(enable); }, -1);
}
int32_t AdmProxy::microphone_mute(bool* enabled) const {
  return forwarded([&](auto& d) { return d.microphone_mute(enabled); }, -1);
}

int32_t AdmProxy::stereo_playout_is_available(bool* available) const {
  return availability(available, true, [&](auto& d) { return d.stereo_playout_is_available(available); });
}
int32_t AdmProxy::set_stereo_playout(bool enable) {
  return on_worker([&] {
    stereo_playout_ = enable;
    return platform_ ? platform_->set_stereo_playout(enable) : 0;
  });
}
// Without the real device the remembered switch is read back, or true when it was never set;
// stereo_recording falls back to false.
int32_t AdmProxy::stereo_playout(bool* enabled) const {
  return on_worker([&] {
    if (platform_) return platform_->stereo_playout(enabled);
    *enabled = stereo_playout_.value_or(true);
    return 0;
  });
}
int32_t AdmProxy::stereo_recording_is_available(bool* available) const {
  return availability(available, false, [&](auto& d) { return d.stereo_recording_is_available(available); });
}
int32_t AdmProxy::set_stereo_recording(bool enable) {
  return on_worker([&] {
    stereo_recording_ = enable;
    return platform_ ? platform_->set_stereo_recording(enable) : 0;
  });
}
int32_t AdmProxy::stereo_recording(bool* enabled) const {
  return on_worker([&] {
    if (platform_) return platform_->stereo_recording(enabled);
    *enabled = stereo_recording_.value_or(false);
    return 0;
  });
}

// Asked of the device that playout now goes to, so the delay can change with the route.
int32_t AdmProxy::playout_delay(uint16_t* delay_ms) const {
  return on_worker([&] { return playout_target()->playout_delay(delay_ms); });
}

// Without the real device the effects are unavailable and enabling one returns -1. Such a request
// is not remembered, unlike a device choice, so it must be made again once the device exists.
bool AdmProxy::built_in_aec_is_available() const {
  return forwarded([](auto& d) { return d.built_in_aec_is_available(); }, false);
}
bool AdmProxy::built_in_agc_is_available() const {
  return forwarded([](auto& d) { return d.built_in_agc_is_available(); }, false);
}
bool AdmProxy::built_in_ns_is_available() const {
  return forwarded([](auto& d) { return d.built_in_ns_is_available(); }, false);
}
int32_t AdmProxy::enable_built_in_aec(bool enable) {
  return forwarded([&](auto& d) { return d.enable_built_in_aec(enable); }, -1);
}
int32_t AdmProxy::enable_built_in_agc(bool enable) {
  return forwarded([&](auto& d) { return d.enable_built_in_agc(enable); }, -1);
}
int32_t AdmProxy::enable_built_in_ns(bool enable) {
  return forwarded([&](auto& d) { return d.enable_built_in_ns(enable); }, -1);
}

// The real device already has sound_watch_ as its observer, so the engine's observer is attached
// behind it and can be set before that device exists. This runs on the calling thread, not through
// on_worker.
int32_t AdmProxy::set_observer(engine::AudioDeviceObserver* observer) {
  sound_watch_->forward_to(observer);
  return 0;
}

}  // namespace kest::rtc::bridge
