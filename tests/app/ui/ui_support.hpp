#pragma once
// Shared set-up of the ui tests: fonts registered once, the palette installed.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"

namespace kest::ui::testing {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    palette::Palette::install(nullptr);
    p = palette::Palette::global();
  }

  palette::Palette p;
};

// Lays `widget` out at its preferred size inside a shown top-level window.
inline QWidget* show_in_window(QWidget* widget, QSize size = {}) {
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose);
  widget->setParent(window);
  if (size.isEmpty()) size = widget->sizeHint().expandedTo(widget->minimumSizeHint());
  widget->resize(size);
  window->resize(size);
  window->show();
  return window;
}

}  // namespace kest::ui::testing
