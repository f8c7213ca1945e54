/*
 * Dims the area it covers and holds at most one dialog, which an outer layout centres by way of a
 * holder widget. The dialog is lent: set_dialog detaches the old one and leaves its release to the
 * caller. A left press or Escape only emits a signal, and the listener does the closing.
 */
#include "app/shell/backdrop.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/palette.hpp"

namespace kest::app {

namespace {
constexpr int padding = 24;
}

ModalBackdrop::ModalBackdrop(QWidget* parent) : QWidget(parent), holder_(new QWidget(this)) {
  setObjectName("modal-backdrop");
  setFocusPolicy(Qt::StrongFocus);
  holder_->setObjectName("modal-dialog");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->addWidget(holder_, 0, Qt::AlignCenter);
  auto* inner = new QVBoxLayout(holder_);
  inner->setContentsMargins(0, 0, 0, 0);
}

void ModalBackdrop::set_dialog(QWidget* dialog) {
  // Callers may pass the same dialog repeatedly; it is then neither hidden nor moved, which would
  // lose its focus.
  if (dialog_ == dialog) return;
  if (dialog_) {
    holder_->layout()->removeWidget(dialog_);
    dialog_->hide();
    // Without a parent the dialog is no longer deleted along with the holder, so the caller's
    // handle alone decides its lifetime.
    dialog_->setParent(nullptr);
  }
  dialog_ = dialog;
  if (dialog) {
    holder_->layout()->addWidget(dialog);
    dialog->show();
  }
}

void ModalBackdrop::set_radius(int radius) {
  if (radius_ == radius) return;
  radius_ = radius;
  update();
}

void ModalBackdrop::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath area;
  area.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.fillPath(area, palette::Palette::global().backdrop);
}

void ModalBackdrop::mousePressEvent(QMouseEvent* event) {
  // Presses on the dialog's card stop at the card; any press that reaches the
  // backdrop is taken here so that nothing beneath reacts to it.
  event->accept();
  if (event->button() == Qt::LeftButton) emit dismissed();
}

void ModalBackdrop::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    emit dismissed();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace kest::app
