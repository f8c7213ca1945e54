#pragma once
// What the schedule dialog makes of its form, without any widget: the
// starting texts of its inputs, the checks of the typed date, time and
// length with their messages, and the body of the new meeting.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/ui/local_clock.hpp"
#include "core/api/record_reader.hpp"

namespace kest::portal {

inline constexpr std::string_view date_message = "Enter the date as 2026-12-31.";
inline constexpr std::string_view time_message = "Enter the time as 9:30 AM or 21:30.";
inline constexpr std::string_view minutes_message = "The duration is a number of minutes.";

// The inputs' texts as typed.
struct ScheduleTexts {
  std::string topic;
  std::string date;
  std::string time;
  std::string minutes;
  std::string passcode;
};

struct ScheduleFlags {
  bool anytime = false;
  bool theater = false;
  bool lobby = false;
};

// The default topic: "Ann's Meeting" or "Ann's Theater".
std::string default_topic(std::string_view display_name, bool theater);

// The starting texts of the inputs at `clock`'s now: the next half or full
// hour strictly after now as date and time, 60 minutes and a new passcode.
ScheduleTexts starting_texts(std::string_view display_name, bool theater, const ui::LocalClock& clock);

// Eight characters of letters and digits without the look-alikes I, O, l, 0
// and 1, from the system's secure random source.
std::string random_passcode();

// The checked request body ("topic", "passcode", "anytime", "theater",
// "options", then, with a set time, "start", "duration" and "timezone", in
// that order), or the first failed check's message. Every text is read
// without white space at either end; with `anytime` the date, time and
// minutes are not read.
std::expected<api::Json, std::string> meeting_body(const ScheduleTexts& texts, ScheduleFlags flags,
                                                   std::string_view timezone);

// The checks one by one, on untrimmed texts: a date "%Y-%m-%d" that exists,
// a time as "%H:%M", "%I:%M %p", "%I:%M%p" or "%I %p" (any case), a signed
// 64-bit whole number. Each gives its normalised form ("2026-01-05", "21:30").
std::expected<std::string, std::string> checked_date(std::string_view text);
std::expected<std::string, std::string> checked_time(std::string_view text);
std::expected<std::int64_t, std::string> checked_minutes(std::string_view text);

// `text` without Unicode white space at either end.
std::string trimmed(std::string_view text);

}  // namespace kest::portal
