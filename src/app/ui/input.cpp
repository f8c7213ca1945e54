#include "app/ui/input.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QTimerEvent>

#include "app/ui/palette.hpp"

namespace kest::ui {
namespace {

// Qt paints a line edit's caret in the text colour; the kit's caret has a colour
// of its own. This style makes Qt's caret zero pixels wide so the input can draw
// its own in the theme's caret colour.
class NoCaretStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QStyle* no_caret_style() {
  static QStyle* style = [] {
    auto* made = new NoCaretStyle;
    made->setParent(qApp);  // lives as long as the application
    return made;
  }();
  return style;
}

class ThemedCaretInput : public QLineEdit {
 public:
  ThemedCaretInput() {
    setStyle(no_caret_style());
    // Every move or edit shows the caret at once and restarts its blinking.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restart_blink(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restart_blink(); });
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!hasFocus() || !caret_shown_ || isReadOnly() || hasSelectedText()) return;
    // Zero-width, Qt's caret rectangle is centred on the caret's position.
    const QRect around = cursorRect();
    QPainter p(this);
    p.fillRect(QRect(around.center().x(), around.top() + 1, 1, around.height() - 2), palette::kit_theme().caret);
  }

  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    restart_blink();
  }

  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    killTimer(blink_);
    blink_ = 0;
    update();
  }

  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != blink_) return QLineEdit::timerEvent(event);
    caret_shown_ = !caret_shown_;
    update();
  }

 private:
  void restart_blink() {
    caret_shown_ = true;
    if (blink_) killTimer(blink_);
    blink_ = 0;
    // A flash time of 0 or less means a steady caret.
    if (const int flash = QApplication::cursorFlashTime(); flash > 0 && hasFocus()) blink_ = startTimer(flash / 2);
    update();
  }

  int blink_ = 0;
  bool caret_shown_ = true;
};

}  // namespace

QLineEdit* new_input(const QString& placeholder, const QString& text, bool masked) {
  auto* input = new ThemedCaretInput;
  input->setPlaceholderText(placeholder);
  input->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  input->setText(text);
  input->setStyleSheet(palette::input_style_sheet());
  return input;
}

// QChar::isSpace is exactly Unicode's White_Space: the controls 9 to 13, U+0085
// and the space, line and paragraph separators.
QString input_text(const QLineEdit* input) { return input->text().trimmed(); }

}  // namespace kest::ui
