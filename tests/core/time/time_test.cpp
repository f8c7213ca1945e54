/*
 * Checks how a server's time text becomes an instant together with the local zone's offset at that
 * instant. Each test picks its zone through TZ, which belongs to the whole process, so the InZone
 * fixture saves the old value before and puts it back after. Expected instants come from utc(),
 * which does not depend on TZ.
 */
#include "core/time/time.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kest::time {
namespace {

using namespace std::chrono;

// Runs each test with TZ set to a zone of its choice and restores it after.
class InZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, since a later setenv may invalidate getenv's pointer. An empty optional means TZ was
    // unset, which TearDown restores differently from an empty value.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
  }
  static void zone(const char* name) { setenv("TZ", name, 1); }

 private:
  std::optional<std::string> saved_;
};

// Plain addition to midnight UTC of the given day, with no zone involved.
sys_time<Micros> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us = 0) {
  return sys_time<Micros>{date::sys_days{date::year{y} / mo / d}.time_since_epoch()} + hours{h} + minutes{mi} +
         seconds{s} + Micros{us};
}

TEST_F(InZone, TimezoneFollowsTzAndFallsBackToUtc) {
  zone("Asia/Tokyo");
  EXPECT_EQ(timezone_or_utc(), "Asia/Tokyo");
  // The leading colon that TZ may carry is not part of the zone's name.
  zone(":Europe/Berlin");
  EXPECT_EQ(timezone_or_utc(), "Europe/Berlin");
  // A name that is no known zone gives UTC, not an error.
  zone("Nowhere/Atlantis");
  EXPECT_EQ(timezone_or_utc(), "UTC");
}

TEST_F(InZone, ParsesServerTimesIntoTheLocalZone) {
  zone("Europe/Berlin");
  struct Case {
    const char* text;
    // Empty when the text must be refused; the offset is then not compared.
    std::optional<sys_time<Micros>> instant;
    seconds offset{0};
  };
  // The offset expected is Berlin's at that instant, not the one in the text: 10:30 at -05:00 is
  // 15:30 UTC, and Berlin in January is one hour ahead. Digits beyond microseconds are dropped, so
  // .123456789 gives 123456.
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", utc(2024, 1, 15, 10, 30, 0), hours{1}},
      {"2024-01-15T10:30:00", utc(2024, 1, 15, 10, 30, 0), hours{1}},
      {"2024-07-01T10:00:00+02:00", utc(2024, 7, 1, 8, 0, 0), hours{2}},
      // Any RFC 3339 offset is read as such; "Z" is added only when there is none.
      {"2024-01-15T10:30:00-05:00", utc(2024, 1, 15, 15, 30, 0), hours{1}},
      {"2024-01-15T10:30:00z", utc(2024, 1, 15, 10, 30, 0), hours{1}},
      {"2024-01-15t10:30:00+00:00", utc(2024, 1, 15, 10, 30, 0), hours{1}},
      {"2024-01-15 10:30:00Z", utc(2024, 1, 15, 10, 30, 0), hours{1}},
      {"2024-03-31T01:30:00Z", utc(2024, 3, 31, 1, 30, 0), hours{2}},  // just after the change to summer time
      {"2024-01-15T10:30:00.123456Z", utc(2024, 1, 15, 10, 30, 0, 123456), hours{1}},
      {"2024-01-15T10:30:00.5", utc(2024, 1, 15, 10, 30, 0, 500000), hours{1}},
      {"2024-01-15T10:30:00.123456789Z", utc(2024, 1, 15, 10, 30, 0, 123456), hours{1}},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0), hours{1}},
      {"", std::nullopt},
      {"Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"2024-01-15T10:30Z", std::nullopt},
      {"2024-01-15T10:30:00+0200", std::nullopt},
      {"2024-01-15T10:30:00.Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-15T24:00:00Z", std::nullopt},
      {"2024-01-15T10:30:00+24:00", std::nullopt},
      {"2024-01-15T10:30:00Z ", std::nullopt},
      {"2024-01-15T10:30:00ZZ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LocalDateTime> parsed = parse_server_time(c.text);
    // Past this check and the `continue`, both optionals hold a value and may be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.instant.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->instant, *c.instant) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
  }
}

TEST_F(InZone, LocalTimeCarriesTheOffset) {
  zone("America/New_York");
  const std::optional<LocalDateTime> parsed = parse_server_time("2024-01-15T10:30:00.25Z");
  ASSERT_TRUE(parsed);
  // New York is five hours behind UTC in January, so 10:30 becomes 05:30; the microsecond
  // precision prints .25 as six digits.
  EXPECT_EQ(date::format("%F %T", parsed->local()), "2024-01-15 05:30:00.250000");
}

}  // namespace
}  // namespace kest::time
