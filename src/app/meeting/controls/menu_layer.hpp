#pragma once
// The menu layer of the meeting window: a transparent backdrop the size of
// the window that closes the open menu on a left-button press, with the
// menu's panel placed at its anchor above it. A press inside the panel, also
// between rows, never reaches the backdrop; nothing under the layer gets the
// pointer while it is up, except a menu's opener: a press on it clicks it,
// so one click moves from one menu to another. UI thread.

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
  // The marked opener under the layer at `at`, if any.
  ui::Box* opener_at(QPoint at);

  ui::Box* panel_;
  ControlHandler on_action_;
};

// Marks `opener` as a menu's opener, which a press on the backdrop reaches.
void mark_menu_opener(ui::Box* opener);

// The panel of one menu with its rows; every row's click goes to `on_action`.
ui::Box* menu_panel(const MenuContent& content, const palette::Palette& p, const ControlHandler& on_action);

// The layer for `content`, placed by `placement` at `anchor`, to lie at the
// window's top-left corner above everything else.
MenuLayer* render_menu_layer(const MenuContent& content, const MenuPlacement& placement, MenuAnchor anchor,
                             QSize viewport, const palette::Palette& p, const ControlHandler& on_action);

}  // namespace kest::meeting
