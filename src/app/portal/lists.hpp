#pragma once
// The bodies of the portal's Meetings page (four sub-tabs over one list) and
// Recordings page (each finished recording with its Download button, or its
// progress while it is being saved). Built anew at every render.

#include "app/ui/palette.hpp"
#include "app/ui/local_clock.hpp"
#include "app/portal/portal_state.hpp"
#include "app/ui/box.hpp"

namespace kest::portal {
class Portal;
}

namespace kest::lists {

QWidget* meetings_page(portal::Portal& portal, portal::MeetingsTab tab, const palette::Palette& p);
QWidget* recordings_page(portal::Portal& portal, const palette::Palette& p);

ui::Box* tab_bar(portal::Portal& portal, portal::MeetingsTab selected, const palette::Palette& p);
ui::Box* session_row(const api::PastSession& session, const ui::LocalClock& clock, const palette::Palette& p);
ui::Box* recording_row(portal::Portal& portal, const api::Recording& recording, const palette::Palette& p);

}  // namespace kest::lists
