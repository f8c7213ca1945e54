#pragma once
// What the portal and the schedule dialog take from the desktop and the
// clock, behind one small record that tests replace: the wall clock, the
// timers of the status line and the refresh ticker, the Downloads folder and
// the opening of a saved file. UI thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <QObject>

#include "app/ui/local_clock.hpp"

namespace kest::portal {

class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fire` once after `delay` on the UI thread, unless `context` is gone.
  virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The folder recordings are saved to: the user's Downloads folder when it
  // exists, else the temporary folder.
  virtual std::filesystem::path downloads_folder() = 0;
  // Opens a saved file with the application the desktop associates with it.
  virtual void open_file(const std::filesystem::path& path) = 0;
};

struct Services {
  ui::LocalClock clock;
  std::shared_ptr<Timers> timers;
  std::shared_ptr<Desktop> desktop;

  // The system clock, Qt's timers and the desktop's folders and opener.
  static Services system();
  // The services portals and dialogs made from now on use.
  static const Services& global();
  static void install(Services services);
};

}  // namespace kest::portal
