/*
 * Turns local times, server timestamps, lengths, sizes and counts into English text. The date and
 * clock functions split a local time through parts() and take names from fixed tables, so the
 * system's locale plays no part. server_time_text parses first, converts to the clock's zone, then
 * joins short_date and clock_time.
 */
#include "app/ui/time_text.hpp"

#include <array>

#include <fmt/format.h>

#include "core/time/time.hpp"

namespace kest::ui {
namespace {

constexpr std::array<const char*, 7> weekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};

struct Parts {
  date::year_month_day ymd;
  date::weekday weekday;
  date::hh_mm_ss<std::chrono::seconds> time;
};

// The day is floored, not cut toward zero, so a time before 1970 also falls on its own day and the
// time of day left over is never negative.
Parts parts(LocalSeconds at) {
  const auto day = date::floor<date::days>(at);
  return Parts{date::year_month_day{day}, date::weekday{day}, date::hh_mm_ss<std::chrono::seconds>{at - day}};
}

std::string_view abbreviated(const char* name) { return std::string_view(name, 3); }

}  // namespace

std::string clock_time(LocalSeconds at) {
  const auto time = parts(at).time;
  const long hour = time.hours().count();
  // Hours 0 and 12 both show as 12: 00:05 gives "12:05 AM" and 13:05 gives "1:05 PM".
  const long twelve = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", twelve, time.minutes().count(), hour < 12 ? "AM" : "PM");
}

std::string long_date(LocalSeconds at) {
  const auto p = parts(at);
  // c_encoding() counts from Sunday as 0, like the table; months count from 1, hence the minus
  // one.
  return fmt::format("{}, {} {}", weekdays[p.weekday.c_encoding()], months[unsigned(p.ymd.month()) - 1],
                     unsigned(p.ymd.day()));
}

std::string short_date(LocalSeconds at) {
  const auto p = parts(at);
  return fmt::format("{}, {} {}", abbreviated(weekdays[p.weekday.c_encoding()]),
                     abbreviated(months[unsigned(p.ymd.month()) - 1]), unsigned(p.ymd.day()));
}

std::string iso_date(LocalSeconds at) {
  const auto ymd = parts(at).ymd;
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::string server_time_text(std::string_view text, const LocalClock& clock) {
  const auto read = time::parse_server_time(text);
  if (!read) return {};
  const auto local = clock.local(date::floor<std::chrono::seconds>(read->instant));
  return short_date(local) + " · " + clock_time(local);
}

std::string duration_text(std::int64_t seconds) {
  if (seconds >= 3600 || seconds <= -3600) {
    const std::int64_t hours = seconds / 3600;
    // 5400 s gives 1 hour and 90 % 60 = 30 minutes; 3659 s leaves 0 minutes and shows "1 h".
    const std::int64_t minutes = (seconds / 60) % 60;
    if (minutes != 0) return fmt::format("{} h {} min", hours, minutes);
    return fmt::format("{} h", hours);
  }
  return fmt::format("{} min", seconds / 60);
}

std::string size_text(std::int64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

std::string people_text(std::int64_t people) {
  return people == 1 ? std::string("1 person") : fmt::format("{} people", people);
}

}  // namespace kest::ui
