// The program's entry: logging first, then the Qt application and its launch.

#include <malloc.h>

#include <QApplication>

#include "app/meeting/leave_tasks.hpp"
#include "app/shell/launch.hpp"
#include "app/store/store.hpp"
#include "core/log/file_logger.hpp"

int main(int argc, char** argv) {
  // glibc gives a thread that meets a busy arena one of its own, up to eight
  // per core, and keeps it after the thread ends, so each call's media
  // threads left memory behind. Four arenas hold the resident size a fifth
  // lower after a hundred calls at no measured cost to the media threads.
  // Before any thread starts.
  mallopt(M_ARENA_MAX, 4);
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
