#pragma once
// How a drawn control reports its click: the action it asks for and the
// widget that was clicked (whose window the action acts in).

#include <functional>

#include <QWidget>

#include "app/meeting/controls/control_action.hpp"
#include "app/ui/box.hpp"

namespace kest::meeting {

using ControlHandler = std::function<void(const ControlAction& action, QWidget* source)>;

// A click on `box` hands `action` to `on_action`.
void on_click(ui::Box* box, ControlAction action, const ControlHandler& on_action);

}  // namespace kest::meeting
