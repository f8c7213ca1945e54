/*
 * Holds the one process-wide logger and the maximum level that the header's inline check reads. A
 * record that passes that check reaches dispatch, which asks the logger itself again before
 * handing it over.
 */
#include "core/log/log.hpp"

#include <mutex>

namespace kest::log {

namespace detail {
std::atomic<int> max_level{static_cast<int>(Level::Off)};
}

namespace {
std::once_flag install_once;
std::atomic<Logger*> the_logger = nullptr;  // set once, never destroyed
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

bool install(std::unique_ptr<Logger> logger, Level max) {
  bool took = false;
  std::call_once(install_once, [&] {
    the_logger = logger.release();
    took = true;
  });
  // The level stays Off until a logger is in place. This relaxed store orders nothing for other
  // threads, so dispatch still checks for null.
  if (took) detail::max_level.store(static_cast<int>(max), std::memory_order_relaxed);
  return took;
}

bool installed() { return the_logger.load() != nullptr; }

void detail::dispatch(Level level, std::string_view target, std::string_view message) {
  Logger* logger = the_logger;
  if (logger != nullptr && logger->enabled(level)) logger->log(Record{level, target, message});
}

}  // namespace kest::log
