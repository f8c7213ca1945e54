#pragma once
// The wall clock the views read (the home page's clock, the schedule
// dialog's proposed start, the times of the lists and the chat): the current
// instant and the local time zone, both replaceable so that tests fix them.

#include <chrono>
#include <functional>

#include <date/date.h>
#include <date/tz.h>

namespace kest::ui {

using SysSeconds = date::sys_time<std::chrono::seconds>;
using LocalSeconds = date::local_time<std::chrono::seconds>;

struct LocalClock {
  std::function<std::chrono::system_clock::time_point()> now;
  const date::time_zone* zone = nullptr;  // none: UTC

  // The system clock in the local zone (TZ first, then the system's setting;
  // UTC when neither names a known zone).
  static LocalClock system();
  // A clock that always reads `instant` in `zone_name`.
  static LocalClock fixed(SysSeconds instant, const char* zone_name);

  // `instant` as a local wall-clock time.
  LocalSeconds local(SysSeconds instant) const;
  LocalSeconds local_now() const;
};

}  // namespace kest::ui
