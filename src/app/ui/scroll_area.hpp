#pragma once
// The house's scroll areas: a plain vertical one, and finding the one a
// widget lies in, for lists that make only the rows in view.

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QWidget>

namespace kest::ui {

// Sets up `area` as a plain vertical scroll area: no frame, no horizontal
// bar, the theme's scroll bar, its content sized to it and the background
// behind it showing through.
void make_plain_vertical(QScrollArea* area);

// The nearest scroll area among the widget's ancestors; null when none.
QAbstractScrollArea* enclosing_scroll_area(const QWidget* widget);

}  // namespace kest::ui
