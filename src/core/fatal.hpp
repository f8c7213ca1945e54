#pragma once
#include <string_view>

namespace kest {

// Stops the process for a broken invariant: the text goes to the log and to
// stderr, then the process aborts. Only for the invariants the program names
// ("the I/O runtime starts", "an I/O task panicked", ...).
[[noreturn]] void fatal(std::string_view text);

}  // namespace kest
