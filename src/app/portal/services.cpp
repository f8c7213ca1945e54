/*
 * Keeps the one set of services the program shares, and the Qt-backed versions of them. The set
 * starts empty: the first read fills it with the system services unless others were installed
 * before. Installing writes over the shared record in place, while copies taken earlier keep their
 * own timers and desktop alive through the shared pointers.
 */
#include "app/portal/services.hpp"

#include <optional>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace kest::portal {
namespace {

class QtTimers : public Timers {
 public:
  void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
    QTimer::singleShot(delay, context, std::move(fire));
  }
};

class SystemDesktop : public Desktop {
 public:
  std::filesystem::path downloads_folder() override {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The temporary folder is used when Qt names no Downloads folder, or names a path that is
    // missing or no folder.
    const QString folder = !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::tempPath();
    return std::filesystem::path(folder.toStdString());
  }
  void open_file(const std::filesystem::path& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  }
};

std::optional<Services>& installed() {
  static std::optional<Services> services;
  return services;
}

}  // namespace

Services Services::system() {
  return Services{.clock = ui::LocalClock::system(),
                  .timers = std::make_shared<QtTimers>(),
                  .desktop = std::make_shared<SystemDesktop>()};
}

const Services& Services::global() {
  auto& services = installed();
  if (!services) services = system();
  return *services;
}

void Services::install(Services services) { installed() = std::move(services); }

}  // namespace kest::portal
