#pragma once
// The sign-in page's hand-over backdrop, drawn over the whole page in three
// layers: the warp picture on the far surface, the logo in the text-on-accent
// colour, and the closing cover. It blocks the mouse for the form beneath.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace kest::sign_in {

class WarpBackdrop : public QWidget {
  Q_OBJECT
 public:
  explicit WarpBackdrop(QWidget* parent = nullptr);

  // What the next paint draws: the timeline value t (seconds), the picture
  // (null: none yet) and the corner radius of the picture and cover layers.
  void show_frame(float t, QImage picture, int radius);
  float timeline() const { return t_; }
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // The logo tinted in `colour`, drawn once at the largest width it takes.
  const QPixmap& logo(const QColor& colour);

  float t_ = 0;
  QImage picture_;
  int radius_ = 0;
  QPixmap logo_;
  QColor logo_colour_;
};

}  // namespace kest::sign_in
