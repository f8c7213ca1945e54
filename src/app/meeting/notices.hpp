#pragma once
// The meeting window's notices (at most three, each shown until six whole
// seconds have passed, or as long as the state it tells of lasts) and the
// film states that presenters send.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/record_reader.hpp"

namespace kest::meeting {

using Instant = std::chrono::steady_clock::time_point;

struct Notice {
  std::string text;
  Instant raised_at;
  // Shown until taken back rather than for six seconds: a reconnection may
  // last most of a minute, and the sound system may be gone for longer.
  bool lasting = false;
  bool operator==(const Notice&) const = default;
};

inline constexpr std::size_t max_notices = 3;
inline constexpr std::chrono::seconds notice_life{6};
inline constexpr std::chrono::seconds reaction_life{10};

// Appends the notice; a fourth pushes out the oldest one that does not last.
void push_notice(std::vector<Notice>& notices, std::string text, Instant now, bool lasting = false);

// Removes the notice with this text, once what it tells of is over.
void take_back_notice(std::vector<Notice>& notices, std::string_view text);

// True when `since` lies `life` whole seconds or more before `now`; an
// instant later than `now` never expires.
bool expired(Instant since, Instant now, std::chrono::seconds life);

// The last film state one presenter sent.
struct FilmState {
  Instant received_at;
  double at = 0;
  double length = 0;
  bool playing = false;
  bool ended = false;
  bool operator==(const FilmState&) const = default;
};

// A "film" message read: none unless it is an object with a number "at";
// "length" 0 and the flags false when missing or of another kind.
std::optional<FilmState> read_film_state(const api::Json& value, Instant now);

}  // namespace kest::meeting
