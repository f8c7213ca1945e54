/*
 * Keeps the notice list within its limit, decides when a timed entry is over, and turns a received
 * film message into a FilmState. Nothing is remembered here: callers pass in the list or the time
 * that a function needs.
 */
#include "app/meeting/notices.hpp"

#include <algorithm>

namespace kest::meeting {

void push_notice(std::vector<Notice>& notices, std::string text, Instant now, bool lasting) {
  notices.push_back(Notice{std::move(text), now, lasting});
  if (notices.size() <= max_notices) return;
  // New notices go to the end, so the first match is the oldest: [lasting, A, B] plus C loses A.
  // If all four last, the first one goes.
  const auto oldest = std::ranges::find(notices, false, &Notice::lasting);
  notices.erase(oldest != notices.end() ? oldest : notices.begin());
}

void take_back_notice(std::vector<Notice>& notices, std::string_view text) {
  std::erase_if(notices, [&](const Notice& notice) { return notice.text == text; });
}

bool expired(Instant since, Instant now, std::chrono::seconds life) {
  if (since > now) return false;
  // The cast drops fractions: with a life of 6 s, 5.9 s counts as 5 and stays, while 6.0 s
  // expires.
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= life;
}

std::optional<FilmState> read_film_state(const api::Json& value, Instant now) {
  if (!value.is_object()) return std::nullopt;
  const auto at = value.find("at");
  if (at == value.end() || !at->is_number()) return std::nullopt;
  FilmState state{.received_at = now, .at = at->get<double>()};
  if (const auto length = value.find("length"); length != value.end() && length->is_number())
    state.length = length->get<double>();
  if (const auto playing = value.find("playing"); playing != value.end() && playing->is_boolean())
    state.playing = playing->get<bool>();
  if (const auto ended = value.find("ended"); ended != value.end() && ended->is_boolean())
    state.ended = ended->get<bool>();
  return state;
}

}  // namespace kest::meeting
