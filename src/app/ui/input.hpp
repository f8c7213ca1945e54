#pragma once
// The single-line text inputs of forms, on Qt's line edit.
#include <QString>

class QLineEdit;

namespace kest::ui {

// A new input showing `placeholder` while empty and holding `text`; `masked`
// draws the text as mask characters (passwords). The caller owns it.
QLineEdit* new_input(const QString& placeholder, const QString& text, bool masked);

// The input's text without leading and trailing white space (Unicode White_Space);
// the input itself is left as it is.
QString input_text(const QLineEdit* input);

}  // namespace kest::ui
