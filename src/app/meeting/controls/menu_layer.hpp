#pragma once
// The menu layer of the meeting window: a transparent backdrop the size of
// the window that closes the open menu on a left-button press, with the
// menu's panel placed at its anchor above it. A press inside the panel, also
// between rows, never reaches the backdrop; nothing under the layer gets the
// pointer while it is up. UI thread.

#include <QSize>
#include <QWidget>

#include "app/meeting/controls/menu_content.hpp"
#include "app/meeting/controls/menu_placement.hpp"
#include "app/meeting/controls/control_handler.hpp"
#include "app/ui/box.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

class MenuLayer : public QWidget {
  Q_OBJECT
 public:
  MenuLayer(QSize viewport, ui::Box* panel, PanelOrigin origin, ControlHandler on_action);
  ui::Box* panel() const { return panel_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ui::Box* panel_;
  ControlHandler on_action_;
};

// The panel of one menu with its rows; every row's click goes to `on_action`.
ui::Box* menu_panel(const MenuContent& content, const palette::Palette& p, const ControlHandler& on_action);

// The layer for `content`, placed by `placement` at `anchor`, to lie at the
// window's top-left corner above everything else.
MenuLayer* render_menu_layer(const MenuContent& content, const MenuPlacement& placement, MenuAnchor anchor,
                             QSize viewport, const palette::Palette& p, const ControlHandler& on_action);

}  // namespace kest::meeting
