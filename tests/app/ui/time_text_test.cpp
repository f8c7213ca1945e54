// English dates, times, lengths and sizes.
#include <gtest/gtest.h>

#include "app/ui/time_text.hpp"

namespace kest::ui {
namespace {

using namespace std::chrono;

// Builds local times from plain numbers and compares the English text made from them, word for
// word, with fixed strings. A second test does the same for lengths in seconds, byte counts and
// head counts. The rows sit on the edges where wording changes.
LocalSeconds local(int y, unsigned m, unsigned d, int hour, int minute) {
  return date::local_days{date::year{y} / m / d} + hours{hour} + minutes{minute};
}

TEST(TimeText, ClockAndDatesAreEnglishWithoutLeadingZeros) {
  struct Case {
    LocalSeconds at;
    const char* time;
    const char* long_text;
    const char* short_text;
  };
  // Both twelves are here: 0:07 must read 12:07 AM and 12:00 must read 12:00 PM, where a bare hour
  // % 12 would print 0.
  const Case cases[] = {
      {local(2026, 3, 3, 13, 5), "1:05 PM", "Tuesday, March 3", "Tue, Mar 3"},
      {local(2026, 3, 3, 0, 7), "12:07 AM", "Tuesday, March 3", "Tue, Mar 3"},
      {local(2026, 12, 14, 9, 30), "9:30 AM", "Monday, December 14", "Mon, Dec 14"},
      {local(2026, 11, 29, 12, 0), "12:00 PM", "Sunday, November 29", "Sun, Nov 29"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_time(c.at), c.time);
    EXPECT_EQ(long_date(c.at), c.long_text);
    EXPECT_EQ(short_date(c.at), c.short_text);
  }
  EXPECT_EQ(iso_date(local(2026, 1, 5, 0, 0)), "2026-01-05");
}

TEST(TimeText, LengthsSizesAndPeople) {
  // Leftover seconds are dropped, not rounded: 7199 stays at 1 h 59 min.
  const std::pair<std::int64_t, const char*> lengths[] = {
      {3600, "1 h"}, {3660, "1 h 1 min"}, {59, "0 min"}, {7199, "1 h 59 min"}, {5400, "1 h 30 min"}, {600, "10 min"},
  };
  for (const auto& [seconds, text] : lengths) EXPECT_EQ(duration_text(seconds), text) << seconds;
  // Megabytes are decimal: 12,345,678 / 1,000,000 gives 12.3, while 1,048,576 would give 11.8.
  EXPECT_EQ(size_text(12'345'678), "12.3 MB");
  EXPECT_EQ(size_text(0), "0.0 MB");
  EXPECT_EQ(people_text(1), "1 person");
  EXPECT_EQ(people_text(0), "0 people");
  EXPECT_EQ(people_text(7), "7 people");
}

}  // namespace
}  // namespace kest::ui
