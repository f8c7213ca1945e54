#include "core/time/time.hpp"

#include <cstdlib>
#include <exception>

#include <date/tz.h>

namespace kest::time {
namespace {

// The zone the process's local time follows: TZ names it when set (a leading
// ":" is allowed), otherwise the system's /etc/localtime. Null when neither
// names a zone of the time-zone database.
const date::time_zone* local_zone() {
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      std::string_view name = tz;
      if (name.front() == ':') name.remove_prefix(1);
      return date::locate_zone(name);
    }
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos` as a number; false when any is not a digit.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// True when the text ends in an RFC 3339 offset: "Z", "z" or "+HH:MM"/"-HH:MM".
bool has_offset(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == 'Z' || text.back() == 'z') return true;
  if (text.size() < 6) return false;
  const std::string_view tail = text.substr(text.size() - 6);
  int unused = 0;
  return (tail[0] == '+' || tail[0] == '-') && digits(tail, 1, 2, unused) && tail[3] == ':' &&
         digits(tail, 4, 2, unused);
}

// RFC 3339 date-time with offset: YYYY-MM-DD, "T" (or "t" or a space),
// hh:mm:ss, optional fraction, then "Z", "z" or ±hh:mm.
std::optional<std::chrono::sys_time<Micros>> parse_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{year}, date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::size_t pos = 19;
  Micros fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    long long micros = 0;
    for (; pos < s.size() && is_digit(s[pos]); ++pos) {
      if (pos - start < 6) micros = micros * 10 + (s[pos] - '0');  // finer digits are dropped
    }
    if (pos == start) return std::nullopt;
    for (std::size_t n = pos - start; n < 6; ++n) micros *= 10;
    fraction = Micros{micros};
  }

  std::chrono::minutes offset{0};
  const std::string_view rest = s.substr(pos);
  if (rest == "Z" || rest == "z") {
  } else {
    int oh = 0, om = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !digits(rest, 1, 2, oh) || rest[3] != ':' ||
        !digits(rest, 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = std::chrono::hours{oh} + std::chrono::minutes{om};
    if (rest[0] == '-') offset = -offset;
  }

  const auto midnight = date::sys_days{ymd};
  return std::chrono::sys_time<Micros>{midnight.time_since_epoch()} + std::chrono::hours{hour} +
         std::chrono::minutes{minute} + std::chrono::seconds{second} + fraction - offset;
}

}  // namespace

std::string timezone_or_utc() {
  const date::time_zone* zone = local_zone();
  return zone != nullptr ? std::string(zone->name()) : std::string("UTC");
}

std::optional<LocalDateTime> parse_server_time(std::string_view text) {
  // A timestamp without an offset is UTC.
  const std::optional<std::chrono::sys_time<Micros>> instant =
      has_offset(text) ? parse_rfc3339(text) : parse_rfc3339(std::string(text) + "Z");
  if (!instant) return std::nullopt;
  LocalDateTime result{*instant, std::chrono::seconds{0}};
  if (const date::time_zone* zone = local_zone(); zone != nullptr) {
    result.offset = zone->get_info(std::chrono::time_point_cast<std::chrono::seconds>(*instant)).offset;
  }
  return result;
}

}  // namespace kest::time
