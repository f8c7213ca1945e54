#pragma once
// The portal's home page: the start tiles beside the clock card and the
// meetings of the next seven days and those without a set time; and the
// meeting rows and empty-list notes the meetings page uses too. Built anew
// at every render of the portal; clicks go to the portal.

#include <optional>

#include <QString>

#include "app/ui/palette.hpp"
#include "app/ui/local_clock.hpp"
#include "app/ui/box.hpp"
#include "core/api/records.hpp"

namespace kest::portal {
class Portal;
}

namespace kest::home_page {

// `width`: the room the page area gives the body.
QWidget* render(portal::Portal& portal, const palette::Palette& p, int width);
// Whether a body that wide puts the meetings below the tiles.
bool stacks(int width);

QWidget* start_tiles(portal::Portal& portal, const palette::Palette& p);
ui::Box* start_tile(const palette::Palette& p, const QString& id, const QString& icon_name, const QString& title,
                    const std::optional<QString>& subtitle, bool primary);
QWidget* clock_card(const palette::Palette& p, const ui::LocalClock& clock);

// One meeting: when, topic and ID, and its Start (or Join), Copy link and,
// when `deletable`, Delete buttons, with ids "{prefix}-{action}-{id}".
ui::Box* meeting_row(portal::Portal& portal, const palette::Palette& p, const QString& prefix,
                     const api::Meeting& meeting, bool deletable);
// The same row at `index` of its list, kept from the last render when
// nothing it shows changed.
QWidget* kept_meeting_row(portal::Portal& portal, const palette::Palette& p, const QString& prefix, std::size_t index,
                          const api::Meeting& meeting, bool deletable);
ui::Box* empty_state(const palette::Palette& p, const QString& title, const QString& explanation);

}  // namespace kest::home_page
