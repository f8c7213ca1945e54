#include "app/settings/overview_figures.hpp"

namespace kest::settings {

QString mebibytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

std::vector<OverviewTile> overview_tiles(const api::ServerOverview& overview) {
  std::int64_t present = 0;
  for (const auto& meeting : overview.live) present += meeting.present;
  const auto& totals = overview.totals;
  return {
      {QStringLiteral("Live meetings"), QString::number(overview.live.size())},
      {QStringLiteral("People in meetings"), QString::number(present)},
      {QStringLiteral("Meetings this week"), QString::number(totals.sessions_week)},
      {QStringLiteral("Meeting minutes"), QString::number(totals.minutes)},
      {QStringLiteral("Accounts"), QString::number(totals.users)},
      {QStringLiteral("Recordings"), mebibytes(totals.recordings)},
      {QStringLiteral("Shared files"), mebibytes(totals.uploads)},
  };
}

}  // namespace kest::settings
