#pragma once
// The texts of the portal's list rows: a meeting's when-column and the
// second lines of past sessions and recordings, in the clock's local zone.

#include <string>

#include "app/ui/local_clock.hpp"
#include "core/api/records.hpp"

namespace kest::portal {

// The two texts of a meeting row's when-column.
struct MeetingWhen {
  std::string main;     // "2:05 PM", "Personal", "Any time"
  std::string caption;  // "MON, DEC 14", "ALWAYS ON", "NO SET TIME"
};
MeetingWhen meeting_when(const api::Meeting& meeting, const ui::LocalClock& clock);

// "Tue, Mar 4 · 4:00 PM · 1 h 30 min · 1 person".
std::string session_line(const api::PastSession& session, const ui::LocalClock& clock);
// "Tue, Mar 4 · 4:00 PM · 5 min · 12.3 MB · by Ann".
std::string recording_line(const api::Recording& recording, const ui::LocalClock& clock);

}  // namespace kest::portal
