#include "core/api/partial_file.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "core/file/file.hpp"

namespace kest::api {

namespace {

// mkostemp's six characters.
constexpr std::string_view random_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return name.substr(prefix.size()).find_first_not_of(random_characters) == std::string_view::npos;
}

// Removes the temporary files of `prefix` in `folder` that no live download
// holds: each holds an exclusive lock on its file until it ends, and a
// killed process's lock goes with it. Symbolic links and anything but plain
// files are left alone; the entry is opened without following links and
// removed only while still the file that was locked.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* listing = ::fdopendir(::dup(dir_fd));
  if (!listing) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name, prefix)) continue;
    struct stat named {};
    if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(listing);
  ::close(dir_fd);
}

}  // namespace

std::expected<PartialFile, int> PartialFile::create(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string prefix = "." + target.filename().string() + ".part-";
  // What earlier downloads of this target left when they were killed.
  remove_stale_temporaries(folder, prefix);
  // A cleaner in another process may lock a new file before this one does
  // and remove it; another one is made then. Where files take no locks,
  // downloads go on unlocked (and nothing is ever taken as stale).
  for (int attempt = 0;; ++attempt) {
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat info {};
    if (!taken && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
      ::fchmod(fd, 0644);
      return PartialFile(fd, target, pattern);
    }
    ::close(fd);  // the cleaner that holds it removes it
    if (attempt == 3) return std::unexpected(EAGAIN);
  }
}

PartialFile::PartialFile(int fd, std::filesystem::path target, std::filesystem::path temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      committed_(std::exchange(other.committed_, true)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)) {}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

bool PartialFile::write(std::string_view bytes) {
  if (error_ != 0) return false;
  if (const auto written = file::write_all(fd_, bytes); !written) error_ = written.error();
  return error_ == 0;
}

std::expected<void, int> PartialFile::commit() {
  if (error_ != 0) return std::unexpected(error_);
  if (::fsync(fd_) != 0) return std::unexpected(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(errno);
  committed_ = true;
  return {};
}

}  // namespace kest::api
