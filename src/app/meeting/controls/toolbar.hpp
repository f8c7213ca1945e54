#pragma once
// The control bar's widgets, built from its model (toolbar_model.hpp), and
// the status pill of the window's top bar. Every click is handed to the
// caller as a control action. UI thread.

#include <optional>

#include <QColor>
#include <QString>

#include "app/meeting/controls/control_handler.hpp"
#include "app/meeting/controls/toolbar_model.hpp"
#include "app/ui/box.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

// White at 7 %: the hover tint of the meeting window's controls.
QColor control_hover();
QColor share_green();
QColor bar_colour(const palette::Palette& p, BarColour colour);

// The 72 px bar; `corner_radius` rounds its lower corners.
ui::Box* render_toolbar(const BarModel& bar, const palette::Palette& p, double corner_radius,
                        const ControlHandler& on_action);

ui::Box* bar_button(const palette::Palette& p, const QString& id, const QString& icon_name, const QString& label,
                    const QColor& icon_colour, const std::optional<QString>& badge);
ui::Box* device_caret(const palette::Palette& p, const QString& id);
// A status pill of the top bar: icon and label, no id, no click.
ui::Box* toolbar_button(const QString& icon_name, const QString& label, const QColor& icon_colour);

}  // namespace kest::meeting
