#pragma once
// The film bar's texts and positions, pure: clock and length texts, the
// stream info, the quality label, a viewer's estimate of another presenter's
// position, and the title of what is shown.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kest::meeting {

// "m:ss" up to 3599 s, "h:mm:ss" from 3600 s; cut toward zero, negative and
// NaN read as 0.
std::string film_clock_text(double seconds);
// The length's clock text, "--:--" when the length is not above 0.
std::string film_length_text(double length);
// The share of the progress line filled: position ÷ length within 0..1, 0
// without a length.
float film_progress(double position, double length);

// "720p · 30 fps" for the user's own film.
std::string local_stream_info(std::uint32_t picture_height, unsigned fps);
// "1080p max · 30 fps", or "30 fps" when the published height is 0.
std::string viewer_stream_info(std::uint32_t published_height, unsigned fps);
// Picture quality 0 "360p", 1 "720p", 2 (and without a call) "Auto".
std::string quality_label(std::optional<unsigned> quality);

// "Now showing: " and the film title, or the name and "'s screen".
std::string viewer_title(const std::optional<std::string>& film_title, std::string_view name);

// A presenter's last announced state as a viewer holds it.
struct AnnouncedFilm {
  std::chrono::steady_clock::time_point received;
  double at = 0;
  double length = 0;
  bool playing = false;
  bool ended = false;
};
// Where that film is now: `at` plus the time since receipt while playing,
// kept at most at the length when there is one.
double viewer_position(const AnnouncedFilm& film, std::chrono::steady_clock::time_point now);
// "The end" or "Paused" while not playing; none while playing.
std::optional<std::string> viewer_status(const AnnouncedFilm& film);

// Whole seconds plus nanoseconds as a float; 0 when `now` is before `from`.
float seconds_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point now);

}  // namespace kest::meeting
