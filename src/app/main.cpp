// The program's entry: logging first, then the Qt application and the main window.

#include <QApplication>
#include <QGuiApplication>

#include "app/main_window.hpp"
#include "core/log/file_logger.hpp"

namespace {

constexpr const char* application_id = "org.tovelin.Kest";

void launch() {
  QGuiApplication::setApplicationName("Kest");
  QGuiApplication::setApplicationDisplayName("Kest");
  // The desktop file name is how Linux desktops group the program's windows.
  QGuiApplication::setDesktopFileName(application_id);
  kest::app::open_main_window(nullptr);
  // Closing the last window ends the event loop (and so the program).
  QApplication::setQuitOnLastWindowClosed(true);
}

}  // namespace

int main(int argc, char** argv) {
  kest::log::init_logging();
  QApplication application(argc, argv);
  launch();
  return QApplication::exec();
}
