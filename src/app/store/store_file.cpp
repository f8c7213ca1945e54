#include "app/store/store_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/store/store_json.hpp"
#include "core/text/utf8.hpp"

namespace kest::store {
namespace fs = std::filesystem;

namespace {

// An environment value, when set and valid text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::decode_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Makes `dir` and its missing parents, each 0700; existing folders are left as they are.
void make_folders(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code error;
  if (fs::exists(dir, error)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) make_folders(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes the text to a fresh 0600 file and flushes it to disk.
bool write_synced(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Holds an exclusive lock on a folder while alive; other writers of the same
// store wait for it.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }
  void sync() const { ::fsync(fd_); }  // makes the rename durable

 private:
  int fd_;
};

}  // namespace

std::optional<fs::path> store_path() {
  constexpr const char* file = "accounts.json";
  if (const std::optional<std::string> dir = env_text("KEST_CONFIG_DIR")) {
    return dir->empty() ? fs::path(file) : fs::path(*dir) / file;
  }
  fs::path config;
  if (const std::optional<std::string> xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (const std::optional<std::string> home = env_text("HOME"); home && !home->empty()) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "tovelin" / "kest" / "config" / file;
}

std::optional<Saved> read_store_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[16384];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return decode(text);
}

bool write_store_file(const fs::path& path, const Saved& saved) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  make_folders(dir);
  const std::string text = encode(saved);

  const FolderLock lock(dir);
  if (!lock.held()) return false;
  // A file that does not decode was not written by this program as it is
  // now: keep it aside instead of replacing it.
  std::error_code error;
  if (fs::exists(fs::symlink_status(path, error)) && !read_store_file(path)) {
    fs::rename(path, fs::path(path).concat(".bad"), error);
    if (error) return false;
  }
  const fs::path temporary = fs::path(path).concat(".new");
  if (!write_synced(temporary, text)) {
    fs::remove(temporary, error);
    return false;
  }
  fs::rename(temporary, path, error);
  if (error) return false;
  lock.sync();
  return true;
}

}  // namespace kest::store
