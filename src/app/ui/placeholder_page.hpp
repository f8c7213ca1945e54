#pragma once
// Shared look of the placeholder views: a column with a line saying which
// view stands here and what it holds.

#include <QString>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"

namespace kest::ui {

// A column box holding the line "`what` (placeholder)" and `detail`.
ui::Box* placeholder_body(const palette::Palette& palette, const QString& what, const QString& detail);

}  // namespace kest::ui
