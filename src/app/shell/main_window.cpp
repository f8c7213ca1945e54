/*
 * Builds the top-level window and puts the content in a layout without margins, so that the
 * content follows the window's size.
 */
#include "app/shell/main_window.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kest::app {

QWidget* open_main_window(QWidget* content) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  // Closing the window deletes it together with its content, so the returned pointer must not be
  // used after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(MainWindowOptions::title);
  window->setMinimumSize(MainWindowOptions::min_width, MainWindowOptions::min_height);
  window->resize(MainWindowOptions::width, MainWindowOptions::height);
  // Centres within the area that panels and docks leave free. Without a primary screen the window
  // is not moved.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content) layout->addWidget(content);
  window->show();
  window->activateWindow();
  return window;
}

}  // namespace kest::app
