/*
 * Pairs a replaceable time source with a zone and converts instants through them. local_now()
 * floors the source's reading to whole seconds and hands it to local(), so both treat a missing
 * zone as UTC.
 */
#include "app/ui/local_clock.hpp"

#include <exception>

#include "core/time/time.hpp"

namespace kest::ui {

LocalClock LocalClock::system() {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(time::timezone_or_utc());
  } catch (const std::exception&) {
    zone = nullptr;
  }
  return LocalClock{.now = [] { return std::chrono::system_clock::now(); }, .zone = zone};
}

// Unlike system(), this lets the exception for an unknown zone name reach the caller.
LocalClock LocalClock::fixed(SysSeconds instant, const char* zone_name) {
  return LocalClock{.now = [instant] { return std::chrono::system_clock::time_point(instant); },
                    .zone = date::locate_zone(zone_name)};
}

LocalSeconds LocalClock::local(SysSeconds instant) const {
  if (zone == nullptr) return LocalSeconds{instant.time_since_epoch()};
  return zone->to_local(instant);
}

LocalSeconds LocalClock::local_now() const { return local(std::chrono::floor<std::chrono::seconds>(now())); }

}  // namespace kest::ui
