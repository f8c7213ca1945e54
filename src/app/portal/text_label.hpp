#pragma once
// The portal's one-line texts: a label at a pixel size and weight, in its own
// colour or (none) the inherited one, cleared of control characters.
#include <optional>

#include <QColor>
#include <QString>

#include "app/ui/label.hpp"

namespace kest::portal {

// `text` without its control characters; line breaks and tabs become spaces.
QString one_line(const QString& text);

// A label of `text` as one line (one_line).
ui::Label* text_label(const QString& text, double px, int weight, std::optional<QColor> color = std::nullopt);

}  // namespace kest::portal
