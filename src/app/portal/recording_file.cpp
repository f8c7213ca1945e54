/*
 * Provides the steps of saving a recording: a file name made from its topic, date and address, a
 * check of a file's media type, and a download to a path no other download holds. save_recording()
 * reserves the path first and streams to it afterwards. The set of reserved paths is shared by the
 * whole process and guarded by a mutex; it covers the time before a download's file exists, when
 * the disk alone could not show that the name is taken.
 */
#include "app/portal/recording_file.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include <QMimeDatabase>

#include <fmt/format.h>

namespace kest::portal {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; they never start a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The target paths of the downloads running in this process, so that two
// downloads of one recording never pick the same name.
class Reservations {
 public:
  // The first of `name`, "name (1)", "name (2)", … in `folder` that neither
  // exists nor is reserved, now reserved.
  std::filesystem::path reserve(const std::filesystem::path& folder, const std::string& name) {
    // One lock spans the search and the insert, so no other thread can take the name in between.
    const std::lock_guard lock(mutex_);
    for (int n = 0;; ++n) {
      auto path = folder / (n == 0 ? name : numbered_name(name, n));
      std::error_code error;
      // The link itself is examined, not its target, so a dangling symbolic link also holds its
      // name.
      if (!taken_.contains(path) && !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        taken_.insert(path);
        return path;
      }
    }
  }
  void release(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex_);
    taken_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> taken_;
};

Reservations& reservations() {
  static Reservations instance;
  return instance;
}

// Ties a reservation to a scope. A copy would release the same path twice, so copying is deleted.
class Reserved {
 public:
  Reserved(const std::filesystem::path& folder, const std::string& name)
      : path_(reservations().reserve(folder, name)) {}
  ~Reserved() { reservations().release(path_); }
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string recording_file_name(const api::Recording& recording) {
  std::string date;
  // "2026-01-05T09:00" gives "2026-01-05"; byte 10 is looked at only when there is one.
  if (recording.created.size() >= 10 && (recording.created.size() == 10 || !is_continuation(recording.created[10])))
    date = recording.created.substr(0, 10);
  const auto dot = recording.url.rfind('.');
  const std::string extension = dot == std::string::npos ? "webm" : recording.url.substr(dot + 1);
  std::string name = fmt::format("{} {}.{}", recording.topic, date, extension);
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '-';
  return name;
}

std::string numbered_name(std::string_view name, int n) {
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return fmt::format("{} ({}){}", stem, n, extension);
}

bool is_media_file(const std::filesystem::path& path) {
  const QString type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension).name();
  return type.startsWith("video/") || type.startsWith("audio/");
}

api::Result<std::filesystem::path> save_recording(api::ApiClient client, std::string address,
                                                  std::filesystem::path folder, std::string name,
                                                  api::DownloadProgress progress) {
  // Lives in the coroutine's frame, so the path stays reserved until the download has ended,
  // whether it succeeded or failed.
  const Reserved target(folder, name);
  co_return co_await client.download(std::move(address), target.path(), std::move(progress));
}

}  // namespace kest::portal
