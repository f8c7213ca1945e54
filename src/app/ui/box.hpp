#pragma once
// The painted container every builder starts from: fill, border, corner radius
// (clamped to half the shorter side), hover fill, drop shadows, and a row or
// column layout with padding and gap.
#include <optional>
#include <vector>

#include <QBoxLayout>
#include <QColor>
#include <QPointF>
#include <QWidget>

namespace kest::ui {

// One drop shadow, as CSS draws it.
struct Shadow {
  QPointF offset;
  double blur = 0;
  double spread = 0;
  QColor color;
};

// Round corners: any radius at least half the shorter side.
inline constexpr double round_radius = 9999;

class Box : public QWidget {
  Q_OBJECT
 public:
  explicit Box(QWidget* parent = nullptr);

  // Lays children out in a row or a column (replacing nothing: call once).
  Box* set_row(int gap = 0);
  Box* set_column(int gap = 0);
  Box* set_padding(int horizontal, int vertical);
  Box* set_padding(int left, int top, int right, int bottom);
  // Adds a child to the layout; `stretch` > 0 lets it take the remaining room.
  Box* add(QWidget* child, Qt::Alignment alignment = {}, int stretch = 0);

  Box* set_fill(std::optional<QColor> fill);
  Box* set_border(QColor color, double width = 1);
  Box* set_radius(double radius);
  Box* set_hover_fill(std::optional<QColor> fill);
  Box* set_shadows(std::vector<Shadow> shadows);
  // Text colour, size (px) and weight for the text inside the box (labels look
  // the colour up through their ancestors; size and weight go by font inheritance).
  Box* set_text_color(QColor color);
  Box* set_text_size(double px);
  Box* set_text_weight(int weight);
  // Pointing-hand cursor; a left click inside emits `clicked` and is not passed on.
  // Tab reaches the box, which then shows the theme's focus ring, and Enter or
  // Space emits `clicked`. Focus given otherwise (a window activation) acts on
  // Enter and Space too but draws no ring.
  Box* set_clickable(bool clickable);
  // Whole-box opacity, children included.
  Box* set_opacity(double opacity);

  QBoxLayout* box_layout() const { return layout_; }
  std::optional<QColor> fill() const { return fill_; }
  std::optional<QColor> hover_fill() const { return hover_fill_; }
  QColor border_color() const { return border_color_; }
  double border_width() const { return border_width_; }
  double radius() const { return radius_; }
  // The radius as drawn at the current size.
  double drawn_radius() const;
  const std::vector<Shadow>& shadows() const { return shadows_; }
  std::optional<QColor> text_color() const { return text_color_; }
  std::optional<double> text_size() const { return text_size_; }
  std::optional<int> text_weight() const { return text_weight_; }
  bool clickable() const { return clickable_; }
  double opacity() const { return opacity_; }
  bool hovered() const { return hovered_; }
  // The fill drawn now: the hover fill while hovered, else the fill.
  std::optional<QColor> current_fill() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void set_layout(QBoxLayout* layout, int gap);

  QBoxLayout* layout_ = nullptr;
  std::optional<QColor> fill_;
  std::optional<QColor> hover_fill_;
  std::optional<QColor> text_color_;
  std::optional<double> text_size_;
  std::optional<int> text_weight_;
  QColor border_color_;
  double border_width_ = 0;
  double radius_ = 0;
  std::vector<Shadow> shadows_;
  bool clickable_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  bool keyboard_focus_ = false;
  double opacity_ = 1;
};

// Sets a font size in logical pixels, fractional sizes included.
void set_font_px(QFont& font, double px);

}  // namespace kest::ui
