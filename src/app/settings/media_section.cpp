// Audio and video: the device pickers (remembered on this computer) and, by
// whether the page has an account, the local joining switches or the
// account's media preferences.
#include "app/settings/media_choices.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/store/store.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// The keys are passed unchanged to toggle_row under "prefs", so they must be spelled as in the
// account's preferences. Their order is the order on the page.
struct PrefGroup {
  const char* caption;
  std::vector<const char*> keys;
};

const PrefGroup joining{"Joining", {"always_preview", "join_audio", "mute_on_join", "video_off_on_join", "confirm_leave"}};
const PrefGroup video{"Video", {"mirror", "hd", "low_light", "show_names", "hide_self", "hide_non_video"}};
const PrefGroup audio{"Audio", {"noise_suppression", "echo_cancellation", "auto_gain", "push_to_talk"}};
const PrefGroup chat{"Chat and captions", {"chat_sound", "captions"}};

QWidget* prefs_group(SettingsPage& page, const Palette& p, const PrefGroup& group) {
  auto* block = stack(0);
  block->add(spaced_caption(p, group.caption, 18, 6));
  for (const char* key : group.keys) block->add(toggle_row(page, p, "prefs", key));
  return block;
}

// The value of each option is the device id and the label its name, so two devices with the same
// name stay separate picks. `field` says which preference a pick is written to.
QWidget* device_picker(SettingsPage& page, const Palette& p, const char* key, const char* label,
                       const std::vector<MediaDevice>& devices, const std::optional<std::string>& stored,
                       std::optional<std::string> store::Prefs::*field) {
  std::vector<ChoiceOption> options;
  for (const auto& device : devices) options.emplace_back(device.id, QString::fromStdString(device.name));
  options = none_found(std::move(options));
  // none_found has made sure there is at least one option, so front() has something to return.
  // With nothing stored, the first device is shown as the current one, but it is not written to
  // the preferences until someone picks it.
  const std::string current = stored ? *stored : options.front().first;
  // Only the member pointer is captured; it names a field of the type, not of one object, so it
  // stays valid after the local copy of the preferences is gone.
  return choice_row(page, p, key, label, options, current,
                    [field](SettingsPage&, const std::string& value) { choose_device(field, value); });
}

// `ticked` only sets how the box is drawn. A click inverts the value in the store, and the
// notification lets the page draw the row again from the new value.
QWidget* local_toggle(SettingsPage& page, const Palette& p, const char* id, const char* label, bool ticked,
                      bool store::Prefs::*field) {
  auto* row = ui::checkbox(p, id, label, ticked);
  QObject::connect(row, &ui::Box::clicked, &page, [&page, field] {
    flip_pref(field);
    page.notify();
  });
  return row;
}

}  // namespace

// The pickers come first with or without an account. After them the section splits: without a
// document it ends with three switches kept on this computer, with one it goes on to the account's
// preferences.
QWidget* media_section(SettingsPage& page, const Palette& p) {
  auto* section = stack(0);
  section->setObjectName("media-section");
  section->add(spaced_caption(p, "Devices", 0, 6));
  // One copy is read for the whole section, so the pickers and the switches show the same state of
  // the store.
  const store::Prefs prefs = store::Store::prefs();
  // Empty until a listing has arrived, which is different from a listing without devices: the
  // first shows the hint below, the second pickers that say "None found".
  if (const auto& devices = page.devices()) {
    auto* pickers = stack(12);
    pickers->add(device_picker(page, p, "camera", "Camera", devices->cameras, prefs.camera, &store::Prefs::camera));
    pickers->add(
        device_picker(page, p, "mic", "Microphone", devices->microphones, prefs.microphone, &store::Prefs::microphone));
    pickers->add(
        device_picker(page, p, "speaker", "Speaker", devices->speakers, prefs.speaker, &store::Prefs::speaker));
    pickers->add(ui::hint(p, "Remembered on this computer."));
    section->add(pickers);
  } else {
    section->add(ui::hint(p, "Looking for cameras and microphones…"));
  }

  // The early return matters: the code after this block dereferences the document without testing
  // it again.
  if (!page.document()) {
    section->add(spaced_caption(p, "Joining", 18, 6));
    section->add(local_toggle(page, p, "local-muted", "Mute my microphone when joining", prefs.join_muted,
                              &store::Prefs::join_muted));
    section->add(local_toggle(page, p, "local-video", "Turn off my video when joining", prefs.join_video_off,
                              &store::Prefs::join_video_off));
    section->add(local_toggle(page, p, "local-mirror", "Mirror my video", prefs.mirror, &store::Prefs::mirror));
    return section;
  }

  section->add(prefs_group(page, p, joining));
  section->add(prefs_group(page, p, video));
  auto* gallery = stack(0);
  gallery->setContentsMargins(0, 8, 0, 0);
  gallery->setFixedWidth(300);
  std::vector<ChoiceOption> sizes;
  // Value and label are the same text. A stored size outside these four, such as 30, is still
  // passed on as the current value but matches none of the options.
  for (const char* size : {"9", "16", "25", "49"}) sizes.emplace_back(size, size);
  gallery->add(choice_row(page, p, "gallery", "People per page in gallery view", sizes,
                          gallery_size_text(page.document()->prefs), [](SettingsPage& target, const std::string& value) {
                            // The pick arrives as text and is saved as a number: "49" becomes 49.
                            // Saved as a string, it would be ignored by gallery_size_text, which
                            // accepts only whole numbers and would show 25.
                            target.save_setting("prefs", "gallery_size", api::Json(parse_gallery_size(value)));
                          }));
  section->add(gallery);
  section->add(prefs_group(page, p, audio));
  section->add(prefs_group(page, p, chat));
  auto* closing = ui::hint(p, "These are your account's, the same in the web app and on every computer.");
  closing->setContentsMargins(0, 10, 0, 0);
  section->add(closing);
  return section;
}

}  // namespace kest::settings
