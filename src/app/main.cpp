// The program's entry: logging first, then the Qt application and its launch.

#include <QApplication>

#include "app/shell/launch.hpp"
#include "app/store/store.hpp"
#include "core/log/file_logger.hpp"

int main(int argc, char** argv) {
  kest::log::init_logging();
  QApplication application(argc, argv);
  kest::app::launch();
  const int code = QApplication::exec();
  // The last change is on disk before the process ends.
  kest::store::Store::global().wait_saved(std::chrono::seconds(5));
  return code;
}
