#pragma once
// The row builders the settings sections share: on/off rows of the account
// preferences and meeting defaults, choice boxes with their unfolding option
// list, the On/Off pill, the waiting line and spaced captions.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "app/ui/box.hpp"
#include "app/ui/label.hpp"
#include "app/ui/palette.hpp"

namespace kest::settings {

class SettingsPage;
using palette::Palette;

// (value, label)
using ChoiceOption = std::pair<std::string, QString>;
using ChoiceHandler = std::function<void(SettingsPage& page, const std::string& value)>;

// A vertical stack with `gap` px between children.
ui::Box* stack(int gap);
// A 1 px line across, in the border colour: the separator under list rows.
ui::Box* rule(const Palette& p);
// A caption with the given margins above and below.
QWidget* spaced_caption(const Palette& p, const QString& text, int top, int bottom);

// One on/off row of "prefs" or "defaults" (any group but "prefs" reads the
// defaults); empty without a settings document. A click saves the opposite.
QWidget* toggle_row(SettingsPage& page, const Palette& p, const std::string& group, const std::string& key);

// A caption over a box "dd-<key>" showing the current option, which unfolds
// the options "dd-<key>-<n>"; one list is open per page.
QWidget* choice_row(SettingsPage& page, const Palette& p, const QString& key, const QString& caption,
                    const std::vector<ChoiceOption>& options, const std::string& current, ChoiceHandler on_choose);

// The face of a drop-down: the shown text (cut with "…") and a chevron; the
// border takes the accent while open. The caller attaches the click.
ui::Box* dropdown(const Palette& p, const QString& id, const QString& text, bool open);

// The small pill with an upper-cased text: filled with the accent when on.
ui::Box* on_off(const Palette& p, const QString& text, bool on);
// The pill followed by a hint (element id `hint_id`) telling what it means.
ui::Box* state_row(const Palette& p, bool on, const char* hint_id, const QString& text);
// A hint that wraps at the pane's width.
ui::Label* wrapped_hint(const Palette& p, const QString& text);

// "Loading…" in the muted colour, blank once the error line is set.
QWidget* waiting_line(const SettingsPage& page, const Palette& p);

}  // namespace kest::settings
