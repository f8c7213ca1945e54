/*
 * Opens the main window around a plain label and checks its title, sizes, frameless flag and
 * ownership of the content.
 */
#include "app/shell/main_window.hpp"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace kest::app {
namespace {

TEST(MainWindow, OpensWithFixedOptions) {
  auto* content = new QLabel("content");
  QWidget* window = open_main_window(content);
  EXPECT_EQ(window->windowTitle(), "Kest");
  EXPECT_EQ(window->size(), QSize(1180, 760));
  EXPECT_EQ(window->minimumSize(), QSize(760, 520));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(content->parentWidget(), window);
  // Both sides lie below the minimum, so the window ends at 760 by 520.
  window->resize(500, 300);
  EXPECT_EQ(window->size(), QSize(760, 520));
  window->close();
}

}  // namespace
}  // namespace kest::app
