#include "app/ui/view.hpp"

#include <QTimer>

namespace kest::ui {

void ViewRelease::operator()(QWidget* view) const {
  view->hide();
  view->deleteLater();
}

View::View(QWidget* parent) : QWidget(parent) {}

void View::notify() {
  if (render_queued_) return;
  render_queued_ = true;
  // Bound to this object: a view deleted before the turn ends is not drawn.
  QTimer::singleShot(0, this, [this] {
    if (render_queued_) render_now();
  });
}

void View::render_now() {
  render_queued_ = false;
  render();
}

}  // namespace kest::ui
