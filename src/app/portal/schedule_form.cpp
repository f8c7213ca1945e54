/*
 * Fills and checks the schedule form as plain functions over text. starting_texts() gives the
 * first contents, and meeting_body() later trims and checks what was typed and builds the JSON, or
 * returns the message of the first check that fails. The date and time checks share small readers
 * that each take a prefix off a string_view, so anything left at the end shows that the text was
 * not fully understood. The starting date and time must be in forms these checks accept.
 */
#include "app/portal/schedule_form.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "app/ui/time_text.hpp"
#include "core/fatal.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace kest::portal {
namespace {

constexpr std::string_view passcode_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of one to `most` digits at the front of `text`, taken off it.
std::optional<int> take_number(std::string_view& text, std::size_t most) {
  // The callers' limits of 2 or 4 digits keep the value far from overflowing an int. Without a
  // digit the text is left as it was.
  std::size_t length = 0;
  while (length < text.size() && length < most && is_digit(text[length])) ++length;
  if (length == 0) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value * 10 + (text[i] - '0');
  text.remove_prefix(length);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// "AM" or "PM" ending the text: the hours to add to a 12-hour clock's hour
// (taken modulo 12).
std::optional<int> take_meridiem(std::string_view text) {
  // The whole rest must match, so trailing text is refused. Only capitals are compared, because
  // checked_time() has already upper-cased the text.
  if (text == "AM") return 0;
  if (text == "PM") return 12;
  return std::nullopt;
}

std::optional<int> hour_of_12(int hour, std::string_view rest) {
  const auto meridiem = take_meridiem(rest);
  if (!meridiem || hour < 1 || hour > 12) return std::nullopt;
  // The modulo puts 12 at the start of its half day: 12 AM gives 0, 12 PM gives 12 and 1 PM gives
  // 13.
  return hour % 12 + *meridiem;
}

// One of the four forms, tried in order; the time as (hour, minute).
std::optional<std::pair<int, int>> read_time(std::string_view text) {
  {  // %H:%M
    // Each form reads its own copy, so a failed try takes nothing from the next. "9:30 PM" fails
    // here because " PM" is left over, and is then read by the second form as (21, 30).
    std::string_view rest = text;
    const auto hour = take_number(rest, 2);
    if (hour && take(rest, ':')) {
      const auto minute = take_number(rest, 2);
      if (minute && rest.empty() && *hour <= 23 && *minute <= 59) return std::pair{*hour, *minute};
    }
  }
  {  // %I:%M %p and %I:%M%p
    std::string_view rest = text;
    const auto hour = take_number(rest, 2);
    if (hour && take(rest, ':')) {
      const auto minute = take_number(rest, 2);
      if (minute && *minute <= 59) {
        // Skipping zero or more spaces lets one block read both "9:30 PM" and "9:30PM".
        skip_spaces(rest);
        if (const auto hour24 = hour_of_12(*hour, rest)) return std::pair{*hour24, *minute};
      }
    }
  }
  {  // %I %p
    std::string_view rest = text;
    const auto hour = take_number(rest, 2);
    if (hour) {
      skip_spaces(rest);
      // "9 PM" gives (21, 0). A bare "9" is refused, since nothing is left to name the half of the
      // day.
      if (const auto hour24 = hour_of_12(*hour, rest)) return std::pair{*hour24, 0};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string trimmed(std::string_view text) {
  return text::encode_utf8(text::trim(text::decode_utf8_lossy(text)));
}

std::string default_topic(std::string_view display_name, bool theater) {
  return fmt::format("{}'s {}", display_name, theater ? "Theater" : "Meeting");
}

std::string random_passcode() {
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  constexpr unsigned limit = 256 - 256 % passcode_alphabet.size();
  std::string passcode;
  // A draw may yield too few usable bytes, so drawing goes on until eight characters are there.
  while (passcode.size() < 8) {
    std::array<unsigned char, 16> bytes{};
    const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes; this is no failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      fatal("the system's random source answers");
    }
    for (ssize_t i = 0; i < got && passcode.size() < 8; ++i) {
      // With 57 characters the limit is 228, which is 4 times 57. Keeping bytes 228 to 255 would
      // give the first 28 characters a fifth chance each.
      if (bytes[i] < limit) passcode += passcode_alphabet[bytes[i] % passcode_alphabet.size()];
    }
  }
  return passcode;
}

ScheduleTexts starting_texts(std::string_view display_name, bool theater, const ui::LocalClock& clock) {
  const auto now = date::floor<std::chrono::seconds>(clock.now());
  const auto local = clock.local(now);
  // Taken from the local time, because a zone's offset need not be a whole number of half hours.
  const auto minute = date::hh_mm_ss<std::chrono::seconds>(local - date::floor<date::days>(local)).minutes().count();
  // Adds 1 to 30 minutes: 14:10 moves by 20 to 14:30, and 14:30 moves by 30 to 15:00. Adding
  // before the conversion to local time lets the date roll over at midnight and the zone's clock
  // changes count.
  const auto start = clock.local(now + std::chrono::minutes(30 - minute % 30));
  return ScheduleTexts{
      .topic = default_topic(display_name, theater),
      .date = ui::iso_date(start),
      .time = ui::clock_time(start),
      .minutes = "60",
      .passcode = random_passcode(),
  };
}

std::expected<std::string, std::string> checked_date(std::string_view text) {
  const std::string date = trimmed(text);
  std::string_view rest = date;
  // Each part is read only when the one before it was found, so a present day proves that year and
  // month are present too and may be dereferenced below.
  const auto year = take_number(rest, 4);
  const bool dash1 = year && take(rest, '-');
  const auto month = dash1 ? take_number(rest, 2) : std::nullopt;
  const bool dash2 = month && take(rest, '-');
  const auto day = dash2 ? take_number(rest, 2) : std::nullopt;
  if (!day || !rest.empty()) return std::unexpected(std::string(date_message));
  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  // Refuses dates the calendar lacks, such as 2026-02-30.
  if (!ymd.ok()) return std::unexpected(std::string(date_message));
  return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

std::expected<std::string, std::string> checked_time(std::string_view text) {
  const auto time = read_time(kest::text::upper_ascii(trimmed(text)));
  if (!time) return std::unexpected(std::string(time_message));
  return fmt::format("{:02}:{:02}", time->first, time->second);
}

std::expected<std::int64_t, std::string> checked_minutes(std::string_view text) {
  const std::string number = trimmed(text);
  std::string_view digits = number;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    // A plus sign is dropped for good, since from_chars does not accept one; a minus is put back
    // below.
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
    return std::unexpected(std::string(minutes_message));
  // Parsed with its sign so that the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // The digits were checked above, so what can still fail here is a number too large for 64 bits.
  if (error != std::errc() || end != signed_text.data() + signed_text.size())
    return std::unexpected(std::string(minutes_message));
  return value;
}

std::expected<api::Json, std::string> meeting_body(const ScheduleTexts& texts, ScheduleFlags flags,
                                                   std::string_view timezone) {
  api::Json body = api::Json::object();
  body["topic"] = trimmed(texts.topic);
  body["passcode"] = trimmed(texts.passcode);
  body["anytime"] = flags.anytime;
  body["theater"] = flags.theater;
  api::Json options = api::Json::object();
  options["waiting_room"] = flags.lobby;
  body["options"] = std::move(options);
  // A meeting with no set time ends here, so bad text left in the unshown date, time or minutes
  // inputs cannot block it.
  if (flags.anytime) return body;
  const auto date = checked_date(texts.date);
  if (!date) return std::unexpected(date.error());
  const auto time = checked_time(texts.time);
  if (!time) return std::unexpected(time.error());
  const auto minutes = checked_minutes(texts.minutes);
  if (!minutes) return std::unexpected(minutes.error());
  // Local wall time without an offset, such as "2026-01-05T21:30"; the "timezone" entry tells
  // which zone it belongs to.
  body["start"] = *date + "T" + *time;
  body["duration"] = *minutes;
  body["timezone"] = std::string(timezone);
  return body;
}

}  // namespace kest::portal
