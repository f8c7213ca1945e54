/*
 * Turns mouse events on a widget into moves and zooms of its window. A left press arms a flag, and
 * the first move with the button held clears it and hands the drag to the system. A release or a
 * double click disarms it. The filter swallows only the events it acts on, so the widget still
 * sees plain presses and releases.
 */
#include "app/ui/drag_area.hpp"

#include <QMouseEvent>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kest::ui {
namespace {

// One flag per UI thread, shared by every drag region.
thread_local bool pending_drag = false;

class DragFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast holds because drag_area, which installs the filter, accepts only widgets.
    auto* element = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pending_drag = true;
        break;
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          // The second press is still held here, and clearing the flag keeps a small movement from
          // starting a drag.
          pending_drag = false;
          zoom_window(element->window());
          return true;
        }
        break;
      case QEvent::MouseMove:
        if ((static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) && pending_drag) {
          pending_drag = false;
          // The handle is null until the window has a native counterpart.
          if (QWindow* handle = element->window()->windowHandle()) handle->startSystemMove();
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pending_drag = false;
        break;
      default:
        break;
    }
    return false;
  }
};

}  // namespace

QWidget* drag_area(QWidget* element) {
  // The element owns the filter, so both are destroyed together.
  element->installEventFilter(new DragFilter(element));
  return element;
}

bool drag_pending() { return pending_drag; }

bool shows_maximized(const QWidget* window) {
  const QScreen* screen = window->screen();
  return window->isMaximized() && screen && window->geometry().contains(screen->availableGeometry());
}

void zoom_window(QWidget* window) {
  if (shows_maximized(window))
    window->showNormal();
  else
    window->showMaximized();
}

}  // namespace kest::ui
