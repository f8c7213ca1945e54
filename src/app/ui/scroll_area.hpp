#pragma once
// Finding the scroll area a widget lies in, for lists that make only the rows
// in view and follow its scrolling.

#include <QAbstractScrollArea>
#include <QWidget>

namespace kest::ui {

// The nearest scroll area among the widget's ancestors; null when none.
QAbstractScrollArea* enclosing_scroll_area(const QWidget* widget);

}  // namespace kest::ui
