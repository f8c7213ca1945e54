#pragma once
// The program's end as the engine sees it. The I/O runtime and the engine's
// threads run on while the program's exit handlers, static destructors and
// libraries' destructors run: from then on nothing new is built, and what was
// being built when the end began (webrtcbin making an offer's DTLS and SRTP
// elements, loading their plugins) is waited for before the libraries go.

#include <memory>

namespace kest::engine {

// Whether the program has begun to end (its exit handlers run). Any thread.
bool process_exiting();
// Has the program's end noted; every start of engine work calls it, the
// first call registers the exit handler. Any thread.
void watch_process_exit();

// Held while a step runs that builds elements or loads libraries: the exit
// handler waits for the last hold to go, within about two seconds. Any thread.
class ExitHold {
 public:
  // None once the program has begun to end: the step is not started.
  static std::shared_ptr<const ExitHold> take();
  ~ExitHold();
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;

 private:
  ExitHold() = default;
};

}  // namespace kest::engine
