// Meeting defaults: how the user's new meetings start out, saved one key at
// a time into the settings document's "defaults".
#include "app/ui/flow_layout.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// Each name is a key of the document's "defaults" and goes to toggle_row as it stands, so a
// misspelled one would not reach the setting it is meant for. The two lists are apart because the
// choice pickers are placed between them.
constexpr const char* toggles_joining[] = {"waiting_room",  "join_before_host",  "auth_only",    "mute_on_entry",
                                           "host_video",    "participant_video", "sound_on_join"};
constexpr const char* toggles_in_meeting[] = {"allow_unmute", "allow_video", "allow_rename", "multi_share", "file_transfer",
                                              "reactions",    "whiteboard",  "annotation",   "polls",       "captions",
                                              "breakout_rooms", "focus_mode", "show_count"};

// A default with several possible values instead of on and off. In each option the first text is
// what is saved under `key`, the second what the person reads.
struct MeetingChoice {
  const char* key;
  const char* caption;
  std::vector<ChoiceOption> options;
};

// Built on the first call and kept until the program ends, so the returned reference, and the key
// pointers in it, stay valid for later calls.
const std::vector<MeetingChoice>& meeting_choices() {
  static const std::vector<MeetingChoice> choices = {
      {"share", "Who can share their screen", {{"all", "Everyone"}, {"host", "Hosts only"}}},
      {"chat",
       "Chat",
       {{"all", "Everyone, publicly and privately"},
        {"public", "Everyone, publicly"},
        {"host", "Hosts only"},
        {"none", "No one"}}},
      {"record", "Who can record", {{"host", "Hosts, and people they allow"}, {"all", "Everyone"}}},
  };
  return choices;
}

// An absent key, a value that is not a string and defaults that are not an object all give an
// empty string. No option above has an empty value, so in those cases none of them matches the
// current one.
std::string current_default(const api::Settings& document, const char* key) {
  const auto& defaults = document.defaults;
  if (!defaults.is_object()) return {};
  const auto found = defaults.find(key);
  return found != defaults.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Can be built before the document is there: the choices then get an empty current value.
QWidget* meetings_section(SettingsPage& page, const Palette& p) {
  auto* section = stack(0);
  section->setObjectName("meetings-section");
  section->add(wrapped_hint(p,
                            "How new meetings start out. Each meeting can still be changed when it is scheduled, and "
                            "the host can change most of these during the meeting."));
  section->add(spaced_caption(p, "Joining", 18, 6));
  for (const char* key : toggles_joining) section->add(toggle_row(page, p, "defaults", key));
  section->add(spaced_caption(p, "In the meeting", 18, 6));

  auto* choices = new QWidget;
  auto* flow = new ui::FlowLayout(14, 14);
  choices->setLayout(flow);
  for (const auto& choice : meeting_choices()) {
    // Copied into a string that the callback captures by value, since a pick is made long after
    // this loop has moved on to the next choice.
    const std::string key = choice.key;
    auto* holder = choice_row(page, p, choice.key, choice.caption, choice.options,
                              page.document() ? current_default(*page.document(), choice.key) : std::string(),
                              [key](SettingsPage& target, const std::string& value) {
                                // Saves this one key and leaves the other defaults out of the
                                // call: picking "Hosts only" for screen sharing saves "share" as
                                // "host".
                                target.save_setting("defaults", key, api::Json(value));
                              });
    // Every picker gets the same width, so the flow layout places boxes of equal size whatever the
    // length of their captions and options.
    holder->setFixedWidth(300);
    flow->addWidget(holder);
  }
  section->add(choices);

  // A stack of its own, so that the top margin sets the whole group apart from the pickers above
  // without adding space between its rows.
  auto* rest = stack(0);
  rest->setContentsMargins(0, 8, 0, 0);
  for (const char* key : toggles_in_meeting) rest->add(toggle_row(page, p, "defaults", key));
  section->add(rest);
  return section;
}

}  // namespace kest::settings
