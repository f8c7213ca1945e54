#pragma once
// The overview's seven figures, written as the tiles show them, and the
// detail line of a meeting running now.

#include <cstdint>
#include <vector>

#include <QString>

#include "core/api/records.hpp"

namespace kest::settings {

struct OverviewTile {
  QString label;
  QString value;
  bool operator==(const OverviewTile&) const = default;
};

// Bytes as mebibytes with one decimal and " MB" (1572864 reads "1.5 MB").
QString mebibytes(std::uint64_t bytes);
std::vector<OverviewTile> overview_tiles(const api::ServerOverview& overview);

// A live meeting's second line: its host, "since" its start in local time
// (left out when the server's time cannot be read) and how many are in it,
// joined by " · ".
QString live_detail(const api::LiveMeeting& meeting);

}  // namespace kest::settings
