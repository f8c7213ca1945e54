#pragma once
// A private Xvfb display for one test, so that windows other tests show on
// the shared test display cannot reach its pictures. DISPLAY names it while
// it runs.

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "call/media/child_process.hpp"

namespace kest::call::testing {

class PrivateDisplay {
 public:
  PrivateDisplay() {
    auto started = ChildProcess::start({.program = "Xvfb",
                                        .args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                        .output = ProcessCommand::Output::Pipe});
    if (!started) return;
    server_.emplace(std::move(*started));
    UniqueFd announced = server_->take_output();
    std::string number;
    pollfd entry{announced.get(), POLLIN, 0};
    char c;
    while (::poll(&entry, 1, 10'000) > 0 && ::read(announced.get(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    const char* previous = std::getenv("DISPLAY");
    previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ready_ = true;
  }
  ~PrivateDisplay() {
    if (previous_)
      ::setenv("DISPLAY", previous_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ready() const { return ready_; }

 private:
  std::optional<ChildProcess> server_;  // killed and waited for with the display
  std::optional<std::string> previous_;
  bool ready_ = false;
};

}  // namespace kest::call::testing
