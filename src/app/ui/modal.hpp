#pragma once
// The modal frame that dialogs draw themselves in: a card with a title, the
// close button "dialog-close" and the dialog's body. Left-button presses on
// the card stop there, so they never reach the root view's backdrop.

#include <QString>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"

namespace kest::modal {

class Frame : public ui::Box {
  Q_OBJECT
 public:
  // A card `width` px wide titled `title`.
  Frame(const palette::Palette& palette, const QString& title, int width, QWidget* parent = nullptr);

  // Adds a child below the header.
  void add_body(QWidget* child);

 signals:
  // The close button was clicked.
  void close_requested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kest::modal
