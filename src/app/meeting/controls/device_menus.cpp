// The microphone and speaker menu, and the camera menu.
#include <fmt/format.h>

#include "app/meeting/controls/menu_content.hpp"

namespace kest::meeting {
namespace {

// A stored choice ticks the device with that very id; without one the
// first device is ticked.
bool ticked(const std::optional<std::string>& choice, const std::string& id, std::size_t index) {
  return choice ? *choice == id : index == 0;
}

template <class Select>
void add_devices(MenuContent& menu, std::string_view prefix, const std::vector<DeviceEntry>& devices,
                 const std::optional<std::string>& choice) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceEntry& device = devices[i];
    menu.rows.push_back(
        row::Check{numbered_id(prefix, i), device.name, ticked(choice, device.id, i), Select{device.id}});
  }
}

}  // namespace

std::string numbered_id(std::string_view prefix, std::size_t index) { return fmt::format("{}-{}", prefix, index); }

MenuContent mic_menu(const MicMenuInputs& in) {
  if (!in.has_call) return {300, {row::Heading{"Join to choose a microphone"}}};
  MenuContent menu{320, {row::Heading{"Microphone"}}};
  add_devices<control::SelectMicrophone>(menu, "mic", in.microphones, in.stored_microphone);
  menu.rows.push_back(row::Separator{});
  menu.rows.push_back(row::Heading{"Speaker"});
  add_devices<control::SelectSpeaker>(menu, "spk", in.speakers, in.stored_speaker);
  return menu;
}

MenuContent camera_menu(const CameraMenuInputs& in) {
  MenuContent menu{300, {row::Heading{"Camera"}}};
  // While a camera is published the tick follows it, whatever is stored.
  const std::optional<std::string>& current = in.published_camera ? in.published_camera : in.stored_camera;
  if (in.cameras.empty()) {
    menu.rows.push_back(row::Note{"No camera found"});
  } else {
    add_devices<control::SelectCamera>(menu, "cam", in.cameras, current);
  }
  menu.rows.push_back(row::Separator{});
  menu.rows.push_back(row::Check{"mirror", "Mirror my video", in.stored_mirror, control::ToggleMirror{}});
  return menu;
}

}  // namespace kest::meeting
