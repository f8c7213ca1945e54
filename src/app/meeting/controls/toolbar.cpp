/*
 * Turns a BarModel into a row of widgets: the devices with their carets first, then the centre
 * buttons, then the leave button. render_toolbar sends every BarButton through one lambda, which
 * picks bar_button or device_caret and then applies the highlight, the dimmed look and the click
 * handler. The widgets keep no link to the model, so a changed model needs a newly rendered bar.
 * Two event filters, each owned by the widget it watches, cover what the layouts do not: the
 * badge's position and the leave button's opacity.
 */
#include "app/meeting/controls/toolbar.hpp"

#include <QEvent>
#include <QPointer>

#include "app/meeting/controls/edge_box.hpp"
#include "app/meeting/controls/menu_layer.hpp"
#include "app/ui/builders.hpp"

namespace kest::meeting {
namespace {

// Keeps a badge with its top 6 px above and its right edge 12 px beyond the
// icon it belongs to. The badge reaches outside the icon, so it is a child
// of the button and follows the icon's moves.
class BadgePlacer : public QObject {
 public:
  // The icon becomes the parent, so the placer is deleted with it and needs no other owner.
  BadgePlacer(QWidget* icon, QWidget* badge) : QObject(icon), icon_(icon), badge_(badge) {
    icon->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The layout sets the icon's geometry only after the button is built, so the badge is placed
    // again on each of these events instead of once at construction.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
    // False lets the icon still handle the event itself.
    return false;
  }

 private:
  void place() {
    if (!badge_) return;
    // The badge is in no layout, so nothing else sizes it to its text.
    badge_->adjustSize();
    const QRect icon = icon_->geometry();
    // Both rectangles are in the button's coordinates. QRect::right() is x + width - 1, hence the
    // + 1: an icon at x 23, 22 wide, ends at 45, so an 18 px badge goes to 45 + 12 - 18 = 39 and
    // its right edge lands at 57.
    badge_->move(icon.right() + 1 + 12 - badge_->width(), icon.top() - 6);
    badge_->raise();
  }

  QWidget* icon_;
  // The button owns the badge, which may be deleted before the icon; the guarded pointer then
  // turns null and place() does nothing.
  QPointer<QWidget> badge_;
};

// Opacity 0.92 while the pointer is over the leave button.
class HoverOpacity : public QObject {
 public:
  explicit HoverOpacity(ui::Box* box) : QObject(box), box_(box) { box->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) box_->set_opacity(0.92);
    if (event->type() == QEvent::Leave) box_->set_opacity(1);
    return false;
  }

 private:
  ui::Box* box_;
};

ui::Box* badge(const palette::Palette& p, const QString& text) {
  auto* box = new ui::Box;
  box->setObjectName(QStringLiteral("badge"));
  box->set_row()->set_padding(5, 0)->set_radius(ui::round_radius)->set_fill(p.danger_bright);
  // Minimum width and height are equal, so a single digit sits in a circle and longer counts widen
  // it to a pill.
  box->setMinimumWidth(18);
  box->setFixedHeight(18);
  box->set_text_color(Qt::white)->set_text_size(10.5)->set_text_weight(700);
  box->box_layout()->setAlignment(Qt::AlignCenter);
  box->add(new ui::Label(text), Qt::AlignCenter);
  // The badge overlaps its button, and without this a press on it would not reach the button
  // below.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  return box;
}

ui::Box* group(int gap) {
  auto* box = new ui::Box;
  box->set_row(gap);
  return box;
}

}  // namespace

QColor control_hover() { return QColor::fromRgbF(1, 1, 1, 0.07f); }

// Hue 0.3566 is about 128 degrees; the colour comes out as RGB 63, 185, 80.
QColor share_green() { return QColor::fromHslF(0.356557f, 0.491936f, 0.486275f, 1.0f); }

QColor bar_colour(const palette::Palette& p, BarColour colour) {
  switch (colour) {
    case BarColour::Text:
      return p.text;
    case BarColour::Muted:
      return p.text_secondary;
    case BarColour::Red:
      return p.danger_bright;
    case BarColour::ShareGreen:
      return share_green();
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can still
  // warn when a new colour is not handled.
  return p.text;
}

ui::Box* bar_button(const palette::Palette& p, const QString& id, const QString& icon_name, const QString& label,
                    const QColor& icon_colour, const std::optional<QString>& badge_text) {
  auto* button = ui::clickable(new ui::Box, control_hover());
  button->setObjectName(id);
  button->set_column(3)->set_padding(8, 0)->set_radius(10);
  button->setMinimumWidth(68);
  button->setFixedHeight(58);
  button->set_text_size(11.5)->set_text_weight(600);
  button->box_layout()->setAlignment(Qt::AlignCenter);
  auto* icon = ui::icon(icon_name, 22, icon_colour);
  button->add(icon, Qt::AlignHCenter);
  button->add(new ui::Label(label), Qt::AlignHCenter);
  if (badge_text) {
    auto* mark = badge(p, *badge_text);
    // The badge is parented without being added to the layout, so it takes no room and cannot
    // shift the icon or label. This has to happen before the button is shown, because setParent
    // hides a widget and it then appears together with its parent.
    mark->setParent(button);
    new BadgePlacer(icon, mark);
  }
  return button;
}

ui::Box* device_caret(const palette::Palette& p, const QString& id) {
  auto* caret = ui::clickable(new ui::Box, control_hover());
  caret->setObjectName(id);
  // As tall as bar_button's 58 px, so the hover fills of a device button and its caret line up.
  caret->setFixedSize(22, 58);
  caret->set_row()->set_radius(8);
  caret->add(ui::icon(QStringLiteral("chevron-up"), 14, p.text_secondary), Qt::AlignCenter);
  return caret;
}

ui::Box* toolbar_button(const QString& icon_name, const QString& label, const QColor& icon_colour) {
  auto* pill = new ui::Box;
  pill->set_row(5)->set_padding(9, 3)->set_radius(ui::round_radius)->set_fill(control_hover());
  pill->set_text_size(12)->set_text_weight(600);
  pill->add(ui::icon(icon_name, 14, icon_colour), Qt::AlignVCenter);
  pill->add(new ui::Label(label), Qt::AlignVCenter);
  return pill;
}

ui::Box* render_toolbar(const BarModel& bar, const palette::Palette& p, double corner_radius,
                        const ControlHandler& on_action) {
  auto* frame = new EdgeBox(Qt::TopEdge, p.border);
  frame->setObjectName(QStringLiteral("toolbar"));
  frame->set_lower_fill(p.panel, corner_radius);
  frame->set_row(10)->set_padding(14, 0)->set_text_color(p.text);
  frame->setFixedHeight(72);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  const auto make = [&](const BarButton& model) -> ui::Box* {
    // A caret takes only its id from the model here; icon, label, colour and badge are used for
    // full buttons alone.
    ui::Box* button =
        model.caret ? device_caret(p, QString::fromStdString(model.id))
                    : bar_button(p, QString::fromStdString(model.id), QString::fromStdString(model.icon),
                                 QString::fromStdString(model.label), bar_colour(p, model.colour),
                                 model.badge ? std::optional(QString::fromStdString(*model.badge)) : std::nullopt);
    if (model.highlighted) {
      // Direct children only: the badge's label is a grandchild of the button and keeps its white
      // text.
      for (auto* label : button->findChildren<ui::Label*>(Qt::FindDirectChildrenOnly)) label->set_color(p.accent);
    }
    if (!model.action && !model.caret) {
      // The record button: dimmed, no click, only its tooltip.
      button->set_clickable(false);
      // bar_button has already set the hover tint, so it must be removed again.
      button->set_hover_fill(std::nullopt);
      button->set_opacity(0.55);
      // A string_view promises no terminating zero, so the length is passed along.
      ui::tooltip(button, QString::fromUtf8(record_tooltip_text.data(), record_tooltip_text.size()));
    }
    if (model.action) on_click(button, *model.action, on_action);
    // Carets are included, since their action is a ToggleMenu too.
    if (model.action && std::holds_alternative<control::ToggleMenu>(*model.action)) mark_menu_opener(button);
    return button;
  };

  auto* devices = group(2);
  for (const BarButton& model : bar.devices) devices->add(make(model), Qt::AlignVCenter);
  auto* centre = group(2);
  centre->box_layout()->setAlignment(Qt::AlignCenter);
  // The centre takes the room left, but never less than its buttons need:
  // a label is never cut (the window's minimum width follows the bar).
  for (const BarButton& model : bar.centre) centre->add(make(model), Qt::AlignVCenter);

  auto* leave = new ui::Box;
  leave->set_clickable(true);
  leave->setObjectName(QStringLiteral("btn-leave"));
  leave->set_row()->set_padding(18, 9)->set_radius(10)->set_fill(p.danger);
  leave->set_text_color(Qt::white)->set_text_size(14)->set_text_weight(700);
  leave->add(new ui::Label(QString::fromStdString(bar.leave_label)), Qt::AlignCenter);
  new HoverOpacity(leave);
  on_click(leave, control::LeaveClick{}, on_action);
  auto* leave_group = group(0);
  // The stretch comes before the button and pushes it to the right end of this minimum width.
  leave_group->setMinimumWidth(150);
  leave_group->box_layout()->addStretch(1);
  leave_group->add(leave, Qt::AlignVCenter);

  frame->add(devices, Qt::AlignVCenter);
  // Only the centre has a stretch factor, so extra window width goes to it and the outer groups
  // keep their size.
  frame->add(centre, Qt::AlignVCenter, 1);
  frame->add(leave_group, Qt::AlignVCenter);
  return frame;
}

}  // namespace kest::meeting
