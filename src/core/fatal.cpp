/*
 * Logs the text, prints and flushes it to stderr, then aborts without running destructors.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log/log.hpp"

namespace kest {

void fatal(std::string_view text) {
  log::error("kest", "{}", text);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kest
