#pragma once
// The portal's one-line texts: a label at a pixel size and weight, in its own
// colour or (none) the inherited one.
#include <optional>

#include <QColor>
#include <QString>

#include "app/ui/label.hpp"

namespace kest::portal {

ui::Label* text_label(const QString& text, double px, int weight, std::optional<QColor> color = std::nullopt);

}  // namespace kest::portal
