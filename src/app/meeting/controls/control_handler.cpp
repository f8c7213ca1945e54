/*
 * Binds a box's click to copies of the handler and action, so neither argument need outlive the
 * call.
 */
#include "app/meeting/controls/control_handler.hpp"

namespace kest::meeting {

void on_click(ui::Box* box, ControlAction action, const ControlHandler& on_action) {
  QObject::connect(box, &ui::Box::clicked, box,
                   [box, on_action, action = std::move(action)] { on_action(action, box); });
}

}  // namespace kest::meeting
