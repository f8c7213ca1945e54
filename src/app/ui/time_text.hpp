#pragma once
// Dates, times, lengths and sizes as English text, whatever the system's
// language: the home clock, the lists' times, the chat's times and the
// server overview. Server times are shown in the clock's local zone.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/local_clock.hpp"

namespace kest::ui {

// "9:05 AM": hour of the 12-hour clock without a leading zero.
std::string clock_time(LocalSeconds at);
// "Tuesday, March 3".
std::string long_date(LocalSeconds at);
// "Tue, Mar 3".
std::string short_date(LocalSeconds at);
// "2026-03-03".
std::string iso_date(LocalSeconds at);
// "Tue, Mar 3 · 9:05 AM" for a server timestamp; empty when it cannot be read.
std::string server_time_text(std::string_view text, const LocalClock& clock);

// "1 h 30 min", "1 h", "0 min": whole hours and minutes, cut toward zero.
std::string duration_text(std::int64_t seconds);
// "12.3 MB" (millions of bytes, one decimal).
std::string size_text(std::int64_t bytes);
// "1 person", "0 people".
std::string people_text(std::int64_t people);

}  // namespace kest::ui
