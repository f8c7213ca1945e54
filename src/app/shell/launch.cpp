#include "app/shell/launch.hpp"

#include <QApplication>
#include <QGuiApplication>

#include "app/shell/app.hpp"
#include "app/ui/assets.hpp"
#include "app/shell/main_window.hpp"
#include "app/ui/palette.hpp"
#include "app/store/store.hpp"

namespace kest::app {

void launch() {
  QGuiApplication::setApplicationName("Kest");
  QGuiApplication::setApplicationDisplayName("Kest");
  // The desktop file name is how Linux desktops group the program's windows.
  QGuiApplication::setDesktopFileName(application_id);
  assets::register_fonts();
  store::Store::install(store::Store::load());

  // Every view's first render reads the palette.
  palette::Palette::install(nullptr);
  open_main_window(new KestApp(start_server(store::Store::global().saved)));

  // Closing the last window ends the event loop, and so the program: closing
  // the main window while a meeting window is open keeps the program running.
  QApplication::setQuitOnLastWindowClosed(true);
}

}  // namespace kest::app
