#pragma once
// Deletes the application's top-level widgets at the end of a test. Deleting a
// window deletes the top-level widgets it owns (dialogs, menus), so the list
// is held through guards before anything goes.

#include <functional>

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kest::testing {

inline void delete_top_level_widgets(const std::function<bool(QWidget*)>& chosen = {}) {
  QList<QPointer<QWidget>> widgets;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (!chosen || chosen(widget)) widgets.append(widget);
  for (const QPointer<QWidget>& widget : widgets) delete widget.data();
}

}  // namespace kest::testing
