#pragma once
// Deletes the application's top-level widgets at the end of a test. Deleting a
// window deletes the top-level widgets it owns (dialogs, menus), so each list
// is held through guards before anything goes.

#include <functional>

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kest::testing {

// Shown windows go first: a view keeps some widgets parentless while it does
// not show them (parked inputs) and deletes them itself, so those are
// deleted here only if nothing took them with it.
inline void delete_top_level_widgets(const std::function<bool(QWidget*)>& chosen = {}) {
  for (const bool shown : {true, false}) {
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() == shown && (!chosen || chosen(widget))) widgets.append(widget);
    for (const QPointer<QWidget>& widget : widgets) delete widget.data();
  }
}

}  // namespace kest::testing
