/*
 * Turns the server's overview numbers into the texts the Overview shows, without making any
 * widgets. The tiles combine sums over the running meetings with totals the server has already
 * counted, and the detail line describes one running meeting.
 */
#include "app/settings/overview_figures.hpp"

#include "app/ui/time_text.hpp"
#include "core/time/time.hpp"

namespace kest::settings {

// Divides by 1024 times 1024 and keeps one decimal, so 1572864 bytes read "1.5 MB". The unit never
// changes: 0 gives "0.0 MB" and 5 GiB gives "5120.0 MB".
QString mebibytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

std::vector<OverviewTile> overview_tiles(const api::ServerOverview& overview) {
  // Added up here from the running meetings: two with 3 and 4 present give 7, and none gives 0.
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

QString live_detail(const api::LiveMeeting& meeting) {
  QString line = QString::fromStdString(meeting.host);
  // A start time that cannot be parsed drops only the "since" part; the host and the number of
  // people are still shown.
  if (const auto started = time::parse_server_time(meeting.started)) {
    const auto local = date::floor<std::chrono::seconds>(started->local());
    line += QStringLiteral(" · since ") + QString::fromStdString(ui::clock_time(local));
  }
  return line + QStringLiteral(" · ") + QString::fromStdString(ui::people_text(meeting.present));
}

}  // namespace kest::settings
