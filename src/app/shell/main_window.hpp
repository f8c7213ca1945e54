#pragma once
#include <QWidget>

namespace kest::app {

// Fixed options of the main window.
struct MainWindowOptions {
  static constexpr int width = 1180;
  static constexpr int height = 760;
  static constexpr int min_width = 760;
  static constexpr int min_height = 520;
  static constexpr const char* title = "Kest";
};

// Opens the main window: a normal, frameless window (the program draws its
// own window bar) of the fixed size, centred on the primary screen, shown and
// activated. `content` becomes its only child, filling it.
QWidget* open_main_window(QWidget* content);

}  // namespace kest::app
