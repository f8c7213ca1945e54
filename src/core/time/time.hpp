#pragma once
// Time helpers shared by the pages: the local zone's name and the server's
// timestamps read as local date-times.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace kest::time {

using Micros = std::chrono::microseconds;

// One instant together with the local zone's offset at that instant.
struct LocalDateTime {
  std::chrono::sys_time<Micros> instant;
  std::chrono::seconds offset{0};

  date::local_time<Micros> local() const { return date::local_time<Micros>{instant.time_since_epoch() + offset}; }
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The IANA name of the local time zone (TZ first, then the system's setting);
// "UTC" when it cannot be had.
std::string timezone_or_utc();

// A server timestamp (RFC 3339; one without an offset is read as UTC) in the
// local zone; none when the text is not such a timestamp. Fractional seconds
// are kept to the microsecond.
std::optional<LocalDateTime> parse_server_time(std::string_view text);

}  // namespace kest::time
