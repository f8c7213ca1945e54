// The program's entry: logging first, then the Qt application and its launch.

#include <QApplication>

#include "app/shell/launch.hpp"
#include "core/log/file_logger.hpp"

int main(int argc, char** argv) {
  kest::log::init_logging();
  QApplication application(argc, argv);
  kest::app::launch();
  return QApplication::exec();
}
