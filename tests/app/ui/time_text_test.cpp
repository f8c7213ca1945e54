// The portal's English dates, times, lengths and sizes, in a fixed zone.
#include <gtest/gtest.h>

#include "app/portal/time_text.hpp"

namespace kest::portal {
namespace {

using namespace std::chrono;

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

api::Meeting meeting(std::string kind, std::optional<std::string> at, std::optional<std::string> start) {
  api::Meeting m;
  m.kind = std::move(kind);
  m.at = std::move(at);
  m.start = std::move(start);
  return m;
}

TEST(TimeText, MeetingRowsShowTheLocalTimeOrTheKindsWords) {
  const auto at = SysSeconds{date::sys_days{date::year{2026} / 1 / 1}};
  const auto utc = LocalClock::fixed(at, "UTC");
  const auto berlin = LocalClock::fixed(at, "Europe/Berlin");
  const auto fiji = LocalClock::fixed(at, "Pacific/Kiritimati");  // UTC+14: the next day
  struct Case {
    const char* name;
    api::Meeting meeting;
    const LocalClock* clock;
    const char* main;
    const char* caption;
  };
  const Case cases[] = {
      {"at, UTC", meeting("scheduled", "2026-12-14T14:05:00Z", std::nullopt), &utc, "2:05 PM", "MON, DEC 14"},
      {"at, Berlin", meeting("scheduled", "2026-12-14T14:05:00Z", std::nullopt), &berlin, "3:05 PM", "MON, DEC 14"},
      {"at, +14", meeting("scheduled", "2026-12-14T14:05:00Z", std::nullopt), &fiji, "4:05 AM", "TUE, DEC 15"},
      {"at wins over start", meeting("scheduled", "2026-12-14T14:05:00Z", "2026-12-20T08:00:00Z"), &utc, "2:05 PM",
       "MON, DEC 14"},
      {"start alone", meeting("scheduled", std::nullopt, "2026-12-20T08:00:00+01:00"), &utc, "7:00 AM",
       "SUN, DEC 20"},
      {"no zone reads as UTC", meeting("scheduled", std::nullopt, "2026-12-20T08:00:00"), &utc, "8:00 AM",
       "SUN, DEC 20"},
      {"unreadable", meeting("scheduled", "tomorrow", std::nullopt), &utc, "Any time", "NO SET TIME"},
      {"no time", meeting("scheduled", std::nullopt, std::nullopt), &utc, "Any time", "NO SET TIME"},
      {"personal with a time", meeting("personal", "2026-12-14T14:05:00Z", std::nullopt), &utc, "Personal",
       "ALWAYS ON"},
      {"other kind", meeting("anytime", "2026-12-14T14:05:00Z", std::nullopt), &utc, "Any time", "NO SET TIME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto when = meeting_when(c.meeting, *c.clock);
    EXPECT_EQ(when.main, c.main);
    EXPECT_EQ(when.caption, c.caption);
  }
}

TEST(TimeText, LengthsSizesAndPeople) {
  const std::pair<std::int64_t, const char*> lengths[] = {
      {3600, "1 h"}, {3660, "1 h 1 min"}, {59, "0 min"}, {7199, "1 h 59 min"}, {5400, "1 h 30 min"}, {600, "10 min"},
  };
  for (const auto& [seconds, text] : lengths) EXPECT_EQ(duration_text(seconds), text) << seconds;
  EXPECT_EQ(size_text(12'345'678), "12.3 MB");
  EXPECT_EQ(size_text(0), "0.0 MB");
  EXPECT_EQ(people_text(1), "1 person");
  EXPECT_EQ(people_text(0), "0 people");
  EXPECT_EQ(people_text(7), "7 people");
}

TEST(TimeText, SessionAndRecordingLines) {
  const auto paris = LocalClock::fixed(SysSeconds{}, "Europe/Paris");  // UTC+1 in March 2025
  api::PastSession session;
  session.started = "2025-03-04T15:00:00Z";
  session.seconds = 5400;
  session.people = 1;
  EXPECT_EQ(session_line(session, paris), "Tue, Mar 4 · 4:00 PM · 1 h 30 min · 1 person");
  session.started = "yesterday";
  EXPECT_EQ(session_line(session, paris), " · 1 h 30 min · 1 person");

  api::Recording recording;
  recording.created = "2025-03-04T15:00:00Z";
  recording.seconds = 300;
  recording.size = 12'345'678;
  recording.by = "Ann";
  EXPECT_EQ(recording_line(recording, paris), "Tue, Mar 4 · 4:00 PM · 5 min · 12.3 MB · by Ann");
}

}  // namespace
}  // namespace kest::portal
