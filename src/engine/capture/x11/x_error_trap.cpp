// The engine log comes before Xlib, whose macros (None) clash with its names.
#include "engine/logging.hpp"
#include "engine/capture/x11/x_error_trap.hpp"

#include <mutex>

namespace kest::engine {
namespace {

constexpr const char* kXErrorTrapFile = "x_error_trap.cpp";

thread_local bool trapping = false;
thread_local int trapped_code = 0;

// The handler serves the whole process while the flags belong to one thread, so a trap does not
// swallow errors handled on another. Later errors often follow from the first, whose code is the
// one kept.
int on_x_error(Display*, XErrorEvent* event) {
  if (trapping) {
    if (trapped_code == 0) trapped_code = event->error_code;
  } else {
    logging::log(LoggingSeverity::Warning, kXErrorTrapFile, "X11: error {} on request {}.{}",
                 static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                 static_cast<int>(event->minor_code));
  }
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(&on_x_error); });
  trapping = true;
  trapped_code = 0;
}

XErrorTrap::~XErrorTrap() {
  if (active_) end();
}

int XErrorTrap::end() {
  // Errors arrive after the request, so without this wait they could come in with trapping already
  // off.
  XSync(display_, False);
  trapping = false;
  active_ = false;
  return trapped_code;
}

}  // namespace kest::engine
