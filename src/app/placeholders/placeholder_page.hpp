#pragma once
// Shared look of the placeholder views: a column with a line saying which
// view stands here, and clickable rows for the actions it offers.

#include <QString>

#include "app/palette.hpp"
#include "app/ui/box.hpp"

namespace kest::placeholders {

// A column box holding the line "`what` (placeholder)" and `detail`.
ui::Box* placeholder_body(const palette::Palette& palette, const QString& what, const QString& detail);

// An outlined clickable row with the element id `id`.
ui::Box* placeholder_action(const palette::Palette& palette, const char* id, const QString& label);

}  // namespace kest::placeholders
