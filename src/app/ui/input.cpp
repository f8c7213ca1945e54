#include "app/ui/input.hpp"

#include <QLineEdit>

namespace kest::ui {

QLineEdit* new_input(const QString& placeholder, const QString& text, bool masked) {
  auto* input = new QLineEdit;
  input->setPlaceholderText(placeholder);
  input->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  input->setText(text);
  return input;
}

// QChar::isSpace is exactly Unicode's White_Space: the controls 9 to 13, U+0085
// and the space, line and paragraph separators.
QString input_text(const QLineEdit* input) { return input->text().trimmed(); }

}  // namespace kest::ui
