// The program's entry: logging first, then the Qt application and its launch.

#include <QApplication>

#include "app/meeting/leave_tasks.hpp"
#include "app/shell/launch.hpp"
#include "app/store/store.hpp"
#include "core/log/file_logger.hpp"

int main(int argc, char** argv) {
  kest::log::init_logging();
  QApplication application(argc, argv);
  kest::app::launch();
  const int code = QApplication::exec();
  // A meeting window closed last still tells the server the user left.
  kest::meeting::wait_for_leave_tasks(kest::meeting::exit_leave_bound);
  // The last change is on disk before the process ends.
  kest::store::Store::global().wait_saved(std::chrono::seconds(5));
  return code;
}
