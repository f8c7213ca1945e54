#pragma once
// The overview's seven figures, written as the tiles show them.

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

}  // namespace kest::settings
