#pragma once
// The dimmed layer behind a dialog of the root view. It covers the whole
// root, blocks the mouse for everything beneath it, centres the dialog, and
// reports a left-button press on itself (not on the dialog's card) and an
// Escape pressed while the focus is on it or inside it. It is also the root
// view's focus handle while a dialog is open.

#include <QPointer>
#include <QWidget>

namespace kest::app {

class ModalBackdrop : public QWidget {
  Q_OBJECT
 public:
  explicit ModalBackdrop(QWidget* parent);

  // Puts `dialog` (or nothing) in the backdrop's one centred container.
  void set_dialog(QWidget* dialog);
  QWidget* dialog() const { return dialog_; }
  void set_radius(int radius);

 signals:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* holder_;
  QPointer<QWidget> dialog_;
  int radius_ = 0;
};

}  // namespace kest::app
