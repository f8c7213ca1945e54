// The schedule dialog's checks, starting texts and request body.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "app/portal/schedule_form.hpp"

namespace kest::portal {
namespace {

using namespace std::chrono;

TEST(ScheduleForm, TimesInTheFourFormsAndNothingElse) {
  // Without AM or PM the hour is read on the 24-hour clock, so 9:30 is 09:30 and 0:00 is midnight.
  // With them, 12 is special: 12:15 AM becomes 00:15 and 12 pm stays 12:00. Trimming also takes
  // off Unicode spaces, here a no-break space and an em space.
  const std::pair<const char*, const char*> good[] = {
      {"21:30", "21:30"},    {" 21:30 ", "21:30"},   {"9:30 pm", "21:30"}, {"9:30PM", "21:30"},
      {"9 PM", "21:00"},     {"9pm", "21:00"},       {"12:15 AM", "00:15"}, {"12 pm", "12:00"},
      {"9:30", "09:30"},     {"0:00", "00:00"},      {"9:5", "09:05"},      {"\u00a09:30 Am\u2003", "09:30"},
  };
  for (const auto& [text, time] : good) EXPECT_EQ(checked_time(text), time) << text;
  // With AM or PM the hour must lie from 1 to 12, which rules out 13:00 PM and 0 AM. A bare number
  // such as 930 needs a colon or a suffix, and the suffix can't be split by a space.
  for (const char* text : {"24:00", "9.30", "", "13:00 PM", "0 AM", "9:60", "9:30 XM", "930", "9:30 P M"})
    EXPECT_EQ(checked_time(text), std::unexpected(std::string(time_message))) << text;
}

TEST(ScheduleForm, DatesThatExistInOneForm) {
  EXPECT_EQ(checked_date("2026-12-31"), "2026-12-31");
  // Month and day may have one digit and are padded to two, so the result has one fixed form.
  EXPECT_EQ(checked_date(" 2026-1-5 "), "2026-01-05");
  EXPECT_EQ(checked_date("2028-02-29"), "2028-02-29");
  // The whole text must be a date: a trailing letter or time is refused, not cut off. 30 February
  // has the right shape but doesn't exist, while 29 February passes above because 2028 is a leap
  // year.
  for (const char* text : {"2026-02-30", "2026-12-31x", "2026-12-31 09:00", "31.12.2026", "2026-13-01", "", "2026/12/31"})
    EXPECT_EQ(checked_date(text), std::unexpected(std::string(date_message))) << text;
}

TEST(ScheduleForm, MinutesAreASigned64BitWholeNumber) {
  // Both ends of the 64-bit range are accepted, and one more than the maximum fails below instead
  // of wrapping round. Zero and negative numbers pass, as this check looks only at the form of the
  // number.
  const std::pair<const char*, std::int64_t> good[] = {
      {"+45", 45}, {"-30", -30}, {"0", 0}, {" 60 ", 60}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(checked_minutes(text), value) << text;
  // Only ASCII digits count, so 45 in Arabic-Indic digits is refused, as is a sign with no digits
  // after it.
  for (const char* text : {"", "+", "-", "1.5", "9223372036854775808", "45 min", "1e3", "--1", "٤٥"})
    EXPECT_EQ(checked_minutes(text), std::unexpected(std::string(minutes_message))) << text;
}

TEST(ScheduleForm, BodyKeysInOrderWithTrimmedTexts) {
  const ScheduleTexts texts{.topic = "  Ann's Meeting ", .date = "2026-1-5", .time = "9:30 pm", .minutes = "+45",
                            .passcode = " Ab3dEf7h "};
  const auto body = meeting_body(texts, {.anytime = false, .theater = true, .lobby = true}, "Europe/Berlin");
  ASSERT_TRUE(body);
  // Comparing the dumped text fixes the order of the keys as well as their values. The lobby flag
  // goes out as waiting_room inside options.
  EXPECT_EQ(body->dump(),
            R"({"topic":"Ann's Meeting","passcode":"Ab3dEf7h","anytime":false,"theater":true,)"
            R"("options":{"waiting_room":true},"start":"2026-01-05T21:30","duration":45,"timezone":"Europe/Berlin"})");
}

TEST(ScheduleForm, AnytimeSendsFiveKeysWhateverTheOtherInputsHold) {
  // The date, time and minutes here would each fail their check. A body comes back anyway, because
  // anytime skips these checks and leaves out start, duration and timezone.
  const ScheduleTexts texts{.topic = "Standup", .date = "", .time = "whenever", .minutes = "x", .passcode = ""};
  const auto body = meeting_body(texts, {.anytime = true, .theater = false, .lobby = false}, "UTC");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->dump(),
            R"({"topic":"Standup","passcode":"","anytime":true,"theater":false,"options":{"waiting_room":false}})");
}

TEST(ScheduleForm, OnlyTheFirstFailedCheckIsReported) {
  const ScheduleFlags flags{};
  // Each call puts one more field right, which shows the order of the checks: date, then time,
  // then minutes. The default flags must leave anytime off, or none of these checks would run.
  EXPECT_EQ(meeting_body({.date = "x", .time = "y", .minutes = "z"}, flags, "UTC"),
            std::unexpected(std::string(date_message)));
  EXPECT_EQ(meeting_body({.date = "2026-12-31", .time = "y", .minutes = "z"}, flags, "UTC"),
            std::unexpected(std::string(time_message)));
  EXPECT_EQ(meeting_body({.date = "2026-12-31", .time = "9 AM", .minutes = "z"}, flags, "UTC"),
            std::unexpected(std::string(minutes_message)));
}

TEST(ScheduleForm, StartingTextsProposeTheNextHalfHour) {
  struct Case {
    const char* zone;
    ui::SysSeconds now;
    const char* date;
    const char* time;
  };
  const auto day = ui::SysSeconds{date::sys_days{date::year{2026} / 12 / 31}};
  // The proposal is the next half hour strictly after now: 10:07 gives 10:30, but exactly 10:30
  // gives 11:00. Passing midnight moves the date too, so 23:45 on 31 December proposes 12:00 AM on
  // 1 January 2027. The date is the local one: 03:00 UTC is still 22:00 on the 30th in New York.
  const Case cases[] = {
      {"UTC", day + hours{10} + minutes{7}, "2026-12-31", "10:30 AM"},
      {"UTC", day + hours{10} + minutes{30} + seconds{5}, "2026-12-31", "11:00 AM"},
      {"UTC", day + hours{10} + minutes{30}, "2026-12-31", "11:00 AM"},
      {"UTC", day + hours{23} + minutes{45}, "2027-01-01", "12:00 AM"},
      {"Asia/Kolkata", day + hours{10} + minutes{7}, "2026-12-31", "4:00 PM"},  // 15:37 local
      {"America/New_York", day + hours{3}, "2026-12-30", "10:30 PM"},           // 22:00 local
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time);
    const auto texts = starting_texts("Ann", false, ui::LocalClock::fixed(c.now, c.zone));
    EXPECT_EQ(texts.date, c.date);
    EXPECT_EQ(texts.time, c.time);
    EXPECT_EQ(texts.minutes, "60");
    EXPECT_EQ(texts.topic, "Ann's Meeting");
  }
  EXPECT_EQ(starting_texts("Ann", true, ui::LocalClock::fixed(day, "UTC")).topic, "Ann's Theater");
}

TEST(ScheduleForm, PasscodesAreEightCharactersOfTheAlphabetAndDiffer) {
  // The set has 57 characters and leaves out I, O, l, 0 and 1, which are easily mistaken for one
  // another.
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 200; ++i) {
    const std::string passcode = random_passcode();
    ASSERT_EQ(passcode.size(), 8u);
    for (char c : passcode) {
      EXPECT_NE(alphabet.find(c), std::string::npos) << passcode;
      used.insert(c);
    }
    seen.insert(passcode);
  }
  // Made within one clock step, passcodes of a clock-seeded generator would repeat.
  EXPECT_EQ(seen.size(), 200u);
  // 200 passcodes make 1600 draws from 57 characters, so an even generator all but surely uses
  // every one. Fewer than 51 would mean that part of the alphabet is hardly reached.
  EXPECT_GT(used.size(), 50u);
}

}  // namespace
}  // namespace kest::portal
