/*
 * Turns a menu's content into widgets and lays them over the window. render_menu_layer builds the
 * panel row by row, settles its size, asks place_menu for its position and hands it to a new
 * MenuLayer, which becomes its parent. Clicks on rows go to the control handler, while a left
 * press outside the panel lands on the layer, which either passes it to an opener underneath or
 * asks the handler to close the menu. An opener is found only if mark_menu_opener was called on it
 * beforehand.
 */
#include "app/meeting/controls/menu_layer.hpp"

#include <QMouseEvent>

#include "app/ui/flow_layout.hpp"
#include "app/ui/builders.hpp"

namespace kest::meeting {
namespace {

constexpr const char* menu_opener = "kest-menu-opener";

// Keeps every press inside the panel from reaching the backdrop.
class PressStop : public QObject {
 public:
  explicit PressStop(QWidget* panel) : QObject(panel) { panel->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        // Both the accept and the true are needed: Qt offers a mouse event to the parent widget,
        // here the backdrop, unless it was handled and is accepted. Presses that a label or gap
        // inside the panel leaves unhandled climb to the panel the same way and end here.
        event->accept();
        return true;
      default:
        return false;
    }
  }
};

ui::Box* reaction_button(const row::Emojis::Button& button, const palette::Palette& p) {
  auto* box = ui::clickable(new ui::Box, p.accent_tint);
  box->setObjectName(QString::fromStdString(button.id));
  box->setFixedSize(42, 42);
  box->set_row()->set_radius(10);
  auto* emoji = new ui::Label(QString::fromStdString(button.emoji));
  QFont font = emoji->font();
  // The colour emoji font first: the text font's fallback draws a heart
  // with its variation selector as a plain glyph.
  font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
  ui::set_font_px(font, 24);
  emoji->setFont(font);
  box->add(emoji, Qt::AlignCenter);
  return box;
}

QWidget* emoji_row(const row::Emojis& emojis, const palette::Palette& p, const ControlHandler& on_action) {
  auto* holder = new QWidget;
  auto* flow = new ui::FlowLayout(4, 4);
  flow->setContentsMargins(0, 0, 0, 0);
  holder->setLayout(flow);
  for (const auto& button : emojis.buttons) {
    auto* box = reaction_button(button, p);
    on_click(box, control::React{button.emoji}, on_action);
    flow->addWidget(box);
  }
  return holder;
}

QWidget* info_line(const row::Info& info, const palette::Palette& p) {
  auto* line = new ui::Box;
  line->set_row(12)->set_padding(0, 3)->set_text_size(13.5);
  auto* label = new ui::Label(QString::fromStdString(info.label));
  label->set_color(p.muted);
  label->setFixedWidth(90);
  line->add(label, Qt::AlignVCenter);
  auto* value = new ui::Label(QString::fromStdString(info.value));
  value->set_elide(true);
  // The stretch gives the value the width that the fixed 90 px label leaves, and eliding shortens
  // a value too long for it.
  line->add(value, Qt::AlignVCenter, 1);
  return line;
}

QWidget* title_line(const row::Title& title) {
  auto* line = new ui::Box;
  line->set_row()->set_padding(0, 0, 0, 6)->set_text_size(15)->set_text_weight(700);
  auto* text = new ui::Label(QString::fromStdString(title.text));
  text->set_elide(true);
  line->add(text, {}, 1);
  line->setMinimumHeight(QFontMetrics(line->font()).height());
  return line;
}

QWidget* note_line(const row::Note& note, const palette::Palette& p) {
  auto* line = new ui::Box;
  line->set_row()->set_padding(10, 6)->set_text_size(13.5);
  auto* text = new ui::Label(QString::fromStdString(note.text));
  text->set_color(p.muted);
  line->add(text, {}, 1);
  return line;
}

template <class Row>
ui::Box* clicking(ui::Box* box, const Row& row, const ControlHandler& on_action) {
  on_click(box, row.action, on_action);
  return box;
}

// std::visit needs an overload for every alternative of MenuRow, so a new row type without one
// fails to compile here. The visitor holds only references, which is enough as it lives for this
// one call.
QWidget* row_widget(const MenuRow& menu_row, const palette::Palette& p, const ControlHandler& on_action) {
  struct Visit {
    const palette::Palette& p;
    const ControlHandler& on_action;
    QWidget* operator()(const row::Heading& r) const { return ui::menu_heading(p, QString::fromStdString(r.text)); }
    QWidget* operator()(const row::Separator&) const { return ui::menu_separator(p); }
    QWidget* operator()(const row::Item& r) const {
      const std::optional<QString> icon = r.icon ? std::optional(QString::fromStdString(*r.icon)) : std::nullopt;
      ui::Box* item =
          clicking(ui::menu_item(p, QString::fromStdString(r.id), icon, QString::fromStdString(r.label), r.danger), r,
                   on_action);
      // The extra space goes on an outer box rather than on the item, so it stays outside the
      // clickable area: 8 px above the Info menu's copy row.
      if (r.space_above == 0) return item;
      auto* holder = new ui::Box;
      holder->set_column()->set_padding(0, r.space_above, 0, 0);
      holder->add(item);
      return holder;
    }
    QWidget* operator()(const row::Check& r) const {
      return clicking(ui::check_item(p, QString::fromStdString(r.id), QString::fromStdString(r.label), r.ticked), r,
                      on_action);
    }
    QWidget* operator()(const row::Note& r) const { return note_line(r, p); }
    QWidget* operator()(const row::Title& r) const { return title_line(r); }
    QWidget* operator()(const row::Info& r) const { return info_line(r, p); }
    QWidget* operator()(const row::Emojis& r) const { return emoji_row(r, p, on_action); }
  };
  return std::visit(Visit{p, on_action}, menu_row);
}

}  // namespace

ui::Box* menu_panel(const MenuContent& content, const palette::Palette& p, const ControlHandler& on_action) {
  ui::Box* panel = ui::menu_panel(p, content.width);
  panel->setObjectName(QStringLiteral("menu-panel"));
  if (content.roomy) {
    panel->set_padding(14, 14);
    panel->box_layout()->setSpacing(4);
  }
  for (const MenuRow& menu_row : content.rows) panel->add(row_widget(menu_row, p, on_action));
  new PressStop(panel);
  return panel;
}

MenuLayer::MenuLayer(QSize viewport, ui::Box* panel, PanelOrigin origin, ControlHandler on_action)
    : panel_(panel), on_action_(std::move(on_action)) {
  setObjectName(QStringLiteral("menu-layer"));
  setFixedSize(viewport);
  // The layer owns the panel from here on and places it in its own coordinates, which match the
  // window's while the layer lies at its top-left corner. The casts drop fractions: 355.5 becomes
  // 355.
  panel->setParent(this);
  panel->move(static_cast<int>(origin.x), static_cast<int>(origin.y));
}

void mark_menu_opener(ui::Box* opener) { opener->setProperty(menu_opener, true); }

ui::Box* MenuLayer::opener_at(QPoint at) {
  QWidget* under = parentWidget();
  if (!under) return nullptr;
  // childAt skips widgets that are transparent to the mouse, so the layer hides from this one
  // lookup. Left set, the attribute would let later presses through to what lies below.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  QWidget* found = under->childAt(mapToParent(at));
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // The hit may be a label or icon inside the opener, so the search climbs until it meets a marked
  // widget or the layer's parent.
  for (; found && found != under; found = found->parentWidget())
    if (found->property(menu_opener).toBool()) return qobject_cast<ui::Box*>(found);
  return nullptr;
}

void MenuLayer::mousePressEvent(QMouseEvent* event) {
  // Every press on the backdrop stops here; only the left button acts.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // The opener's own toggle closes this menu, or replaces it with its own.
  if (ui::Box* opener = opener_at(event->position().toPoint())) {
    emit opener->clicked();
    return;
  }
  on_action_(control::CloseMenu{}, this);
}

MenuLayer* render_menu_layer(const MenuContent& content, const MenuPlacement& placement, MenuAnchor anchor,
                             QSize viewport, const palette::Palette& p, const ControlHandler& on_action) {
  ui::Box* panel = menu_panel(content, p, on_action);
  panel->adjustSize();
  // A wrapping row of emoji gets taller as it gets narrower, so the height is asked for at the
  // settled width. heightForWidth returns -1 when the layout's height does not depend on width,
  // and the size hint serves then. This must come before placing, since the bottom corners
  // subtract the height.
  const int height = panel->heightForWidth(panel->width()) > 0 ? panel->heightForWidth(panel->width())
                                                                : panel->sizeHint().height();
  panel->resize(panel->width(), height);
  const PanelOrigin origin = place_menu(placement, anchor, content.width, height, viewport.width(), viewport.height());
  return new MenuLayer(viewport, panel, origin, on_action);
}

}  // namespace kest::meeting
