// Behaviour added to elements: tooltips, hover and click, the selected-row marker
// and the navigation rail's entries.
#include <QEvent>
#include <QPointer>

#include "app/ui/builders.hpp"
#include "app/ui/palette.hpp"

namespace kest::ui {
namespace {

// Keeps its marker bar 8 px left of and 10 px below its own top-left corner.
// The bar lies partly outside the row, so it lives in the row's parent.
class SelectableRow : public QWidget {
 public:
  SelectableRow(QWidget* element, Box* bar) : bar_(bar) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(element);
    setFocusProxy(element);
  }
  ~SelectableRow() override { delete bar_.data(); }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::ParentChange:
      case QEvent::Move:
      case QEvent::Show:
      case QEvent::Hide:
        place_bar();
        break;
      default:
        break;
    }
    return QWidget::event(event);
  }

 private:
  void place_bar() {
    if (!bar_) return;
    if (bar_->parentWidget() != parentWidget()) bar_->setParent(parentWidget());
    bar_->move(pos() + QPoint(-8, 10));
    bar_->setVisible(parentWidget() && isVisibleTo(parentWidget()));
    bar_->raise();
  }

  QPointer<Box> bar_;
};

}  // namespace

QWidget* tooltip(QWidget* element, const QString& text) {
  // Escaped inside a paragraph, so the text shows as written, never as markup.
  element->setToolTip(QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>"));
  // Qt styles a tooltip from the sheets of the widget it is shown for.
  element->setStyleSheet(palette::tool_tip_style_sheet());
  return element;
}

Box* clickable(Box* element, const QColor& hover) {
  element->set_clickable(true);
  element->set_hover_fill(hover);
  return element;
}

QWidget* selectable_row(const Palette& p, QWidget* element, bool selected) {
  Box* bar = nullptr;
  if (selected) {
    bar = new Box;
    bar->setObjectName(QStringLiteral("selected-bar"));
    bar->setFixedSize(3, 18);
    bar->set_radius(2)->set_fill(p.accent);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return new SelectableRow(element, bar);
}

QWidget* rail_item(const Palette& p, const QString& id, const QString& icon_name, const QString& label, bool active,
                   std::function<void()> on_click) {
  auto* entry = clickable(new Box, p.hover_tint);
  entry->setObjectName(id);
  entry->set_row(12)->set_padding(12, 0)->set_radius(10)->set_text_size(14.5);
  entry->setFixedHeight(38);
  const QColor color = active ? p.text : p.text_secondary;
  entry->set_text_weight(active ? 700 : 500)->set_text_color(color);
  if (active) entry->set_fill(p.selected_tint);
  entry->add(icon(icon_name, 18, color), Qt::AlignVCenter);
  entry->add(new Label(label), Qt::AlignVCenter, 1);
  QObject::connect(entry, &Box::clicked, entry, std::move(on_click));
  return selectable_row(p, entry, active);
}

}  // namespace kest::ui
