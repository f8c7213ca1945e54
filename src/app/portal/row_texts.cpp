/*
 * Turns meeting, session and recording records into the texts of their rows, passing dates,
 * lengths and sizes through the ui helpers with the caller's clock.
 */
#include "app/portal/row_texts.hpp"

#include <fmt/format.h>

#include "app/ui/time_text.hpp"
#include "core/text/ascii.hpp"
#include "core/time/time.hpp"

namespace kest::portal {

MeetingWhen meeting_when(const api::Meeting& meeting, const ui::LocalClock& clock) {
  if (meeting.kind == "scheduled") {
    // `at` wins over `start` when both are set.
    const auto& text = meeting.at ? meeting.at : meeting.start;
    if (text) {
      if (const auto read = time::parse_server_time(*text)) {
        const auto local = clock.local(date::floor<std::chrono::seconds>(read->instant));
        return {ui::clock_time(local), kest::text::upper_ascii(ui::short_date(local))};
      }
    }
  } else if (meeting.kind == "personal") {
    return {"Personal", "ALWAYS ON"};
  }
  // Reached by a scheduled meeting with no time or an unreadable one, as well as by every kind
  // other than "scheduled" and "personal".
  return {"Any time", "NO SET TIME"};
}

std::string session_line(const api::PastSession& session, const ui::LocalClock& clock) {
  return fmt::format("{} · {} · {}", ui::server_time_text(session.started, clock), ui::duration_text(session.seconds),
                     ui::people_text(session.people));
}

std::string recording_line(const api::Recording& recording, const ui::LocalClock& clock) {
  return fmt::format("{} · {} · {} · by {}", ui::server_time_text(recording.created, clock),
                     ui::duration_text(recording.seconds), ui::size_text(recording.size), recording.by);
}

}  // namespace kest::portal
