// The portal's list rows' texts, in a fixed zone.
#include <gtest/gtest.h>

#include "app/portal/row_texts.hpp"

namespace kest::portal {
namespace {

// The times are optional so that a case can tell a missing time from one that can't be read.
api::Meeting meeting(std::string kind, std::optional<std::string> at, std::optional<std::string> start) {
  api::Meeting m;
  m.kind = std::move(kind);
  m.at = std::move(at);
  m.start = std::move(start);
  return m;
}

TEST(RowTexts, MeetingRowsShowTheLocalTimeOrTheKindsWords) {
  const auto at = ui::SysSeconds{date::sys_days{date::year{2026} / 1 / 1}};
  const auto utc = ui::LocalClock::fixed(at, "UTC");
  const auto berlin = ui::LocalClock::fixed(at, "Europe/Berlin");
  const auto fiji = ui::LocalClock::fixed(at, "Pacific/Kiritimati");  // UTC+14: the next day
  struct Case {
    const char* name;
    api::Meeting meeting;
    const ui::LocalClock* clock;
    const char* main;
    const char* caption;
  };
  // One instant, 14:05 UTC, is shown through three clocks: 15:05 in Berlin in winter, and 04:05 on
  // the following day at UTC+14, which moves the caption's weekday and date as well. An offset
  // inside the text is applied first, so 08:00+01:00 becomes 7:00 AM in UTC. A personal meeting
  // and an unknown kind ignore a readable time.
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
    // The trace adds the case's name to a failure, since several rows expect the same texts.
    SCOPED_TRACE(c.name);
    const auto when = meeting_when(c.meeting, *c.clock);
    EXPECT_EQ(when.main, c.main);
    EXPECT_EQ(when.caption, c.caption);
  }
}

TEST(RowTexts, SessionAndRecordingLines) {
  // The clock's own time is the epoch; the expected lines show the date of the session or
  // recording, moved into the clock's zone.
  const auto paris = ui::LocalClock::fixed(ui::SysSeconds{}, "Europe/Paris");  // UTC+1 in March 2025
  api::PastSession session;
  session.started = "2025-03-04T15:00:00Z";
  // 5400 seconds are 90 minutes, shown as "1 h 30 min". The 300 seconds further down have no full
  // hour, so the hour part is left out.
  session.seconds = 5400;
  session.people = 1;
  EXPECT_EQ(session_line(session, paris), "Tue, Mar 4 · 4:00 PM · 1 h 30 min · 1 person");
  // A start that can't be read leaves its text empty, but the separator after it stays, so the
  // line begins with " · ".
  session.started = "yesterday";
  EXPECT_EQ(session_line(session, paris), " · 1 h 30 min · 1 person");

  api::Recording recording;
  recording.created = "2025-03-04T15:00:00Z";
  recording.seconds = 300;
  // Sizes use decimal megabytes: 12,345,678 / 1,000,000 gives 12.3, whereas dividing by 1,048,576
  // would give 11.8.
  recording.size = 12'345'678;
  recording.by = "Ann";
  EXPECT_EQ(recording_line(recording, paris), "Tue, Mar 4 · 4:00 PM · 5 min · 12.3 MB · by Ann");
}

}  // namespace
}  // namespace kest::portal
