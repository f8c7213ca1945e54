/*
 * Sizes and paints plain text, with colour and font looked up again on each use by walking up the
 * parent widgets to the nearest Box that sets them. The size queries and paintEvent() both take
 * their font from drawn_font(), and wrapped text is measured and painted through
 * lay_out_wrapped(), so the reserved space matches what is drawn. The setters call
 * updateGeometry() where a change can affect the size, so that the parent layout asks again.
 */
#include "app/ui/label.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "app/ui/box.hpp"

namespace kest::ui {
namespace {

// Lays the text out in lines of `width` from the top; the layout's bounding
// height is the text's height.
void lay_out_wrapped(QTextLayout& layout, qreal width) {
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  qreal top = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, top));
    top += line.height();
  }
  layout.endLayout();
}

}  // namespace

int wrapped_height(const QFont& font, const QString& text, int width) {
  QTextLayout layout(text, font);
  lay_out_wrapped(layout, std::max(1, width));
  // Rounded up so that the last line is not cut: 40.2 px of text needs 41.
  return static_cast<int>(std::ceil(layout.boundingRect().height()));
}

Label::Label(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Label::set_text(QString text) {
  text_ = std::move(text);
  updateGeometry();
  update();
}

void Label::set_color(std::optional<QColor> color) {
  color_ = color;
  update();
}

QColor Label::drawn_color() const {
  if (color_) return *color_;
  for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (const auto* box = dynamic_cast<const Box*>(w); box && box->text_color()) return *box->text_color();
  return palette().color(QPalette::WindowText);
}

QFont Label::drawn_font() const {
  QFont drawn = font();
  // font() also carries attributes inherited from parents, so its resolve mask counts as the
  // label's own only when a font was set on this widget.
  const unsigned own = testAttribute(Qt::WA_SetFont) ? font().resolveMask() : 0;
  bool sized = own & QFont::SizeResolved;
  bool weighted = own & QFont::WeightResolved;
  // Size and weight are searched for separately: the nearest box may give the size and one further
  // out the weight. The walk ends once both are settled.
  for (const QWidget* w = parentWidget(); w && !(sized && weighted); w = w->parentWidget()) {
    const auto* box = dynamic_cast<const Box*>(w);
    if (!box) continue;
    if (!sized && box->text_size()) {
      set_font_px(drawn, *box->text_size());
      sized = true;
    }
    if (!weighted && box->text_weight()) {
      drawn.setWeight(static_cast<QFont::Weight>(*box->text_weight()));
      weighted = true;
    }
  }
  return drawn;
}

void Label::set_elide(bool elide) {
  elide_ = elide;
  setSizePolicy(elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
  updateGeometry();
}

void Label::set_wrap(bool wrap) {
  wrap_ = wrap;
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(wrap);
  setSizePolicy(wrap ? policy : QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed));
  updateGeometry();
}

QString Label::shown_text() const {
  if (!elide_) return text_;
  return QFontMetricsF(drawn_font()).elidedText(text_, Qt::ElideRight, contentsRect().width());
}

QSize Label::sizeHint() const {
  const QFontMetricsF metrics(drawn_font());
  // Measures the full text, not the elided one, so a label that was cut short still asks for the
  // width it needs.
  const QSize text(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                   static_cast<int>(std::ceil(metrics.height())));
  return text.grownBy(contentsMargins());
}

QSize Label::minimumSizeHint() const {
  if (!elide_ && !wrap_) return sizeHint();
  return QSize(0, static_cast<int>(std::ceil(QFontMetricsF(drawn_font()).height()))).grownBy(contentsMargins());
}

int Label::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // Margins come off before wrapping and go back on after: 100 px with side margins of 10 wraps at
  // 80. A width smaller than the margins still wraps at 1 px.
  const int inner = std::max(1, width - m.left() - m.right());
  return wrapped_height(drawn_font(), text_, inner) + m.top() + m.bottom();
}

void Label::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(drawn_color());
  p.setFont(drawn_font());
  // Wrapping is tested first, so a label with both modes on is drawn wrapped and not cut.
  if (wrap_) {
    const QRect inner = contentsRect();
    QTextLayout layout(text_, drawn_font());
    lay_out_wrapped(layout, std::max(1, inner.width()));
    layout.draw(&p, inner.topLeft());
    return;
  }
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_text());
}

void Label::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace kest::ui
