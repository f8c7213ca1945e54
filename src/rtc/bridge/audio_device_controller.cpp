/*
 * Turns the proxy's separate playout and recording calls and their numeric codes into plain values
 * and bools. The public methods pass a Direction to shared helpers, which pick the matching proxy
 * call. Ids are formed by id_of and taken back by select_by_id, which looks them up in a fresh
 * listing. No device data is kept here, so two calls may see different devices. Until the real
 * device is made, listings are empty and selection by id fails, while selection by index is
 * remembered by the proxy.
 */
#include "rtc/bridge/audio_device_controller.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>

#include "rtc/bridge/adm_proxy.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr std::string_view kIndexPrefix = "index:";

// The number after "index:" as strtol reads it (white space, one sign,
// digits), only when nothing follows it and it fits.
std::optional<long> index_of_id(const std::string& id) {
  // The caller must have checked the prefix: this skips its 6 characters without looking, and a
  // shorter id would put the pointer past the text.
  const char* digits = id.c_str() + kIndexPrefix.size();
  char* end = nullptr;
  // strtol leaves errno alone on success, so an ERANGE from an earlier call has to be cleared
  // first.
  errno = 0;
  const long value = std::strtol(digits, &end, 10);
  // "index:" has no digits, a number too large for long sets ERANGE, and "index:3x" leaves text
  // behind it. "index:-1" passes here and is refused by the range check in select_by_id.
  if (end == digits || errno == ERANGE || *end != '\0') return std::nullopt;
  return value;
}

// A device's id: its unique id, or its position when it has none.
std::string id_of(const std::string& unique_id, std::size_t index) {
  return unique_id.empty() ? std::string(kIndexPrefix) + std::to_string(index) : unique_id;
}

}  // namespace

std::int16_t AudioDeviceController::count(Direction direction) const {
  return direction == Direction::Playout ? device_->playout_devices() : device_->recording_devices();
}

AudioDeviceController::Named AudioDeviceController::device_name(Direction direction, std::uint16_t index) const {
  // Zeroed because the call can fail without writing: with no real device the proxy returns -1 and
  // leaves both buffers alone, and both texts then come out empty.
  char name[engine::kAdmMaxDeviceNameSize] = {};
  char guid[engine::kAdmMaxGuidSize] = {};
  const std::int32_t code = direction == Direction::Playout ? device_->playout_device_name(index, name, guid)
                                                            : device_->recording_device_name(index, name, guid);
  // strnlen stops at the buffer's size, so a name that fills it without a closing zero is not read
  // past the end.
  return {code, std::string(name, strnlen(name, sizeof name)), std::string(guid, strnlen(guid, sizeof guid))};
}

// The code is not looked at: a failed lookup that leaves the guid empty still gives "index:7" for
// index 7, so an id does not prove that the device exists.
std::string AudioDeviceController::device_id(Direction direction, std::uint16_t index) const {
  return id_of(device_name(direction, index).unique_id, index);
}

std::vector<engine::AudioDeviceModule::ListedDevice> AudioDeviceController::listing(Direction direction) const {
  return direction == Direction::Playout ? device_->playout_device_list() : device_->recording_device_list();
}

std::vector<AudioDeviceController::Device> AudioDeviceController::device_list(Direction direction) const {
  const auto listed = listing(direction);
  std::vector<Device> devices;
  devices.reserve(listed.size());
  // The listing's order must be kept, because select_by_id reads "index:2" as the third entry.
  for (std::size_t i = 0; i < listed.size(); ++i) devices.push_back({id_of(listed[i].guid, i), listed[i].name});
  return devices;
}

// True can also mean that the proxy has only remembered the choice, as it does before the real
// device is made.
bool AudioDeviceController::select(Direction direction, std::uint16_t index) {
  return (direction == Direction::Playout ? device_->set_playout_device(index)
                                          : device_->set_recording_device(index)) == 0;
}

bool AudioDeviceController::select(Direction direction, const std::string& unique_id) {
  return (direction == Direction::Playout ? device_->set_playout_device(unique_id)
                                          : device_->set_recording_device(unique_id)) == 0;
}

bool AudioDeviceController::select_by_id(Direction direction, const std::string& id) {
  // An empty id would otherwise match a device with an empty name in the search below.
  if (id.empty()) return false;
  // One listing, so that every position and id in it is of the same moment;
  // a device found by its unique id is then selected by that id, so a device
  // list that changes meanwhile can make it not found, never another device.
  const auto listed = listing(direction);
  // The prefix decides before any search, so text starting with "index:" is taken as a position
  // even when a device bears it as its name.
  if (id.size() >= kIndexPrefix.size() && id.starts_with(kIndexPrefix)) {
    const auto index = index_of_id(id);
    // With three devices, 0 to 2 pass, while 3 and -1 are refused. The check must come before the
    // cast, which would turn -1 into 65535.
    if (!index || *index < 0 || *index >= static_cast<long>(listed.size())) return false;
    return select(direction, static_cast<std::uint16_t>(*index));
  }
  // A unique id wins over a name; among equal names the lowest index.
  auto chosen = std::ranges::find_if(listed, [&](const auto& d) { return !d.guid.empty() && d.guid == id; });
  if (chosen == listed.end()) chosen = std::ranges::find_if(listed, [&](const auto& d) { return d.name == id; });
  if (chosen == listed.end()) return false;
  // A device found by name but without a unique id can only be selected by its position in this
  // same listing.
  if (chosen->guid.empty()) return select(direction, static_cast<std::uint16_t>(chosen - listed.begin()));
  return select(direction, chosen->guid);
}

std::vector<AudioDeviceController::Device> AudioDeviceController::playout_device_list() const {
  return device_list(Direction::Playout);
}
std::vector<AudioDeviceController::Device> AudioDeviceController::recording_device_list() const {
  return device_list(Direction::Recording);
}
std::int16_t AudioDeviceController::playout_devices() const { return count(Direction::Playout); }
std::int16_t AudioDeviceController::recording_devices() const { return count(Direction::Recording); }
std::string AudioDeviceController::playout_device_name(std::uint16_t index) const {
  auto named = device_name(Direction::Playout, index);
  // On failure the text is empty even if the call wrote something into the buffer.
  return named.code == 0 ? named.name : std::string();
}
std::string AudioDeviceController::playout_device_id(std::uint16_t index) const {
  return device_id(Direction::Playout, index);
}
std::string AudioDeviceController::recording_device_name(std::uint16_t index) const {
  auto named = device_name(Direction::Recording, index);
  return named.code == 0 ? named.name : std::string();
}
std::string AudioDeviceController::recording_device_id(std::uint16_t index) const {
  return device_id(Direction::Recording, index);
}
bool AudioDeviceController::set_playout_device(std::uint16_t index) { return select(Direction::Playout, index); }
bool AudioDeviceController::set_recording_device(std::uint16_t index) { return select(Direction::Recording, index); }
bool AudioDeviceController::set_playout_device_by_id(const std::string& id) {
  return select_by_id(Direction::Playout, id);
}
bool AudioDeviceController::set_recording_device_by_id(const std::string& id) {
  return select_by_id(Direction::Recording, id);
}

// True may refer to the synthetic device, where the proxy sends playout while the real one is not
// active.
bool AudioDeviceController::init_playout() { return device_->init_playout() == 0; }
bool AudioDeviceController::start_playout() { return device_->start_playout() == 0; }
bool AudioDeviceController::stop_playout() { return device_->stop_playout() == 0; }
bool AudioDeviceController::playout_is_initialised() const { return device_->playout_is_initialized(); }
bool AudioDeviceController::init_recording() { return device_->init_recording() == 0; }
// True does not prove that sound is being recorded: the proxy answers 0 without starting anything
// while recording is inactive.
bool AudioDeviceController::start_recording() { return device_->start_recording() == 0; }
bool AudioDeviceController::stop_recording() { return device_->stop_recording() == 0; }
bool AudioDeviceController::recording_is_initialised() const { return device_->recording_is_initialized(); }

bool AudioDeviceController::builtin_aec_available() const { return device_->built_in_aec_is_available(); }
bool AudioDeviceController::builtin_agc_available() const { return device_->built_in_agc_is_available(); }
bool AudioDeviceController::builtin_ns_available() const { return device_->built_in_ns_is_available(); }
// False until the real device exists, and the request is not kept, so enable effects after
// acquire_platform_adm has returned true.
bool AudioDeviceController::enable_builtin_aec(bool enable) { return device_->enable_built_in_aec(enable) == 0; }
bool AudioDeviceController::enable_builtin_agc(bool enable) { return device_->enable_built_in_agc(enable) == 0; }
bool AudioDeviceController::enable_builtin_ns(bool enable) { return device_->enable_built_in_ns(enable) == 0; }

// Each true answer needs one release_platform_adm from the caller, as destroying the controller
// does not release; a false one has not raised the count.
bool AudioDeviceController::acquire_platform_adm() { return device_->acquire_platform_adm(); }
void AudioDeviceController::release_platform_adm() { device_->release_platform_adm(); }
std::int32_t AudioDeviceController::platform_adm_ref_count() const { return device_->platform_ref_count(); }
// The switch alone does not move playout to the real device: that also takes a holder.
void AudioDeviceController::set_playout_enabled(bool enabled) { device_->set_playout_enabled(enabled); }
void AudioDeviceController::set_recording_enabled(bool enabled) { device_->set_recording_enabled(enabled); }
std::shared_ptr<void> AudioDeviceController::watch_sound_server(std::function<void(bool available)> handler) {
  return device_->watch_sound_server(std::move(handler));
}

}  // namespace kest::rtc::bridge
