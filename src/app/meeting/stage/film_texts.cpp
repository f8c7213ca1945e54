/*
 * Turns film positions, lengths and stream figures into the texts and fractions the film bar
 * shows. The functions keep no state, and those that use the time take it as an argument.
 */
#include "app/meeting/stage/film_texts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kest::meeting {

std::string film_clock_text(double seconds) {
  std::uint64_t e = 0;
  // Converting a double of 2^64 or more to this type is undefined, so it is capped first. NaN
  // fails both comparisons and leaves 0.
  if (seconds >= 18446744073709551616.0) e = std::numeric_limits<std::uint64_t>::max();
  else if (seconds > 0) e = static_cast<std::uint64_t>(seconds);
  // 3599.9 is cut to 3599 and reads "59:59"; 3600 reads "1:00:00".
  if (e <= 3599) return fmt::format("{}:{:02}", e / 60, e % 60);
  return fmt::format("{}:{:02}:{:02}", e / 3600, (e / 60) % 60, e % 60);
}

std::string film_length_text(double length) { return length > 0 ? film_clock_text(length) : "--:--"; }

float film_progress(double position, double length) {
  // Written as a negation so that a NaN length is caught as well as zero and negative ones.
  if (!(length > 0)) return 0;
  const double f = position / length;
  if (!(f > 0)) return 0;
  return static_cast<float>(std::min(f, 1.0));
}

std::string local_stream_info(std::uint32_t picture_height, unsigned fps) {
  return fmt::format("{}p \u00B7 {} fps", picture_height, fps);
}

std::string viewer_stream_info(std::uint32_t published_height, unsigned fps) {
  if (published_height == 0) return fmt::format("{} fps", fps);
  return fmt::format("{}p max \u00B7 {} fps", published_height, fps);
}

std::string quality_label(std::optional<unsigned> quality) {
  // An empty optional equals no number, so it falls through to "Auto".
  if (quality == 0u) return "360p";
  if (quality == 1u) return "720p";
  return "Auto";
}

std::string viewer_title(const std::optional<std::string>& film_title, std::string_view name) {
  if (film_title) return "Now showing: " + *film_title;
  return std::string(name) + "'s screen";
}

double viewer_position(const AnnouncedFilm& film, std::chrono::steady_clock::time_point now) {
  double elapsed = 0;
  // A receipt time later than `now` adds nothing, so the estimate does not run backwards.
  if (film.playing && now > film.received) elapsed = std::chrono::duration<double>(now - film.received).count();
  double position = film.at + elapsed;
  // Announced at 100 s of 103 and asked 5 s later, the estimate is 103, not 105.
  if (film.length > 0 && position > film.length) position = film.length;
  return position;
}

std::optional<std::string> viewer_status(const AnnouncedFilm& film) {
  if (film.playing) return std::nullopt;
  return film.ended ? "The end" : "Paused";
}

float seconds_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point now) {
  if (now < from) return 0;
  const auto span = now - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  // The fraction is converted apart from the whole seconds, so it is less than one second in
  // nanoseconds before it becomes a float.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

}  // namespace kest::meeting
