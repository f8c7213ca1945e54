#pragma once
// Catches the X errors of the requests made between its construction and
// end(), on this thread, instead of letting Xlib's default handler end the
// process. Errors outside a trap are logged and ignored.

#include <X11/Xlib.h>

namespace kest::engine {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer every request made so far and returns
  // the first error code seen (0: none). Ends the trap.
  int end();

 private:
  Display* display_;
  bool active_ = true;
};

}  // namespace kest::engine
