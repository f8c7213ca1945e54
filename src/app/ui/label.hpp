#pragma once
// Plain text (never rich text), drawn in the inherited font and in the text colour
// of the nearest box that sets one, unless given its own: one line, optionally cut with "…" when narrower than the
// text, or wrapped at word boundaries (a word wider than the line is broken
// anywhere). Drawn inside its contents margins.
#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kest::ui {

// The height of `text` wrapped as a wrapping Label wraps it within `width`.
int wrapped_height(const QFont& font, const QString& text, int width);

class Label : public QWidget {
  Q_OBJECT
 public:
  explicit Label(QString text, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void set_text(QString text);
  // Own colour; none: the inherited text colour.
  void set_color(std::optional<QColor> color);
  std::optional<QColor> color() const { return color_; }
  // The colour the text is drawn in.
  QColor drawn_color() const;
  // The font the text is drawn in: its own size and weight when set on the
  // label, else those of the nearest box that sets them. Found at each use,
  // as the colour is: under the program's style sheet Qt hands a parent's
  // font to its children only when they are polished, after the first frame
  // has been laid out.
  QFont drawn_font() const;
  // Cut with "…" instead of growing; then the label may shrink to nothing.
  void set_elide(bool elide);
  bool elide() const { return elide_; }
  // Wraps at word boundaries, or anywhere in a word wider than the line; the
  // height follows the width.
  void set_wrap(bool wrap);
  bool wrap() const { return wrap_; }
  // The text as drawn at the current width.
  QString shown_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  std::optional<QColor> color_;
  bool elide_ = false;
  bool wrap_ = false;
};

}  // namespace kest::ui
