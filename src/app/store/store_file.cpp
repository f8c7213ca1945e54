#include "app/store/store_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/store/store_json.hpp"
#include "core/file/file.hpp"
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

// The name of the n-th kept copy of an undecodable file: "<name>.bad", then
// "<name>.bad.1" and on, newest first.
fs::path bad_copy(const fs::path& path, int n) {
  fs::path copy = fs::path(path).concat(".bad");
  return n == 0 ? copy : copy.concat("." + std::to_string(n));
}

// Moves an undecodable file aside, shifting the older copies one place and
// dropping the oldest past the bound.
std::expected<void, int> keep_bad_copy(const fs::path& path) {
  for (int n = kept_bad_copies - 1; n > 0; --n) {
    if (::rename(bad_copy(path, n - 1).c_str(), bad_copy(path, n).c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(errno);
    }
  }
  if (::rename(path.c_str(), bad_copy(path, 0).c_str()) != 0) return std::unexpected(errno);
  return {};
}

// Holds an exclusive lock on a folder while alive; other writers of the same
// store wait for it.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The error number of a failed open, 0 when held.
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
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

bool store_path_is_default() { return !env_text("KEST_CONFIG_DIR"); }

std::optional<Saved> read_store_file(const fs::path& path) {
  const std::expected<std::string, int> text = file::read_file(path);
  if (!text) return std::nullopt;
  return decode(*text);
}

std::expected<void, int> write_store_file(const fs::path& path, const Saved& saved, const WriteOptions& options) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  make_folders(dir);
  if (options.private_folder && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno);
  const std::string text = encode(saved, options.kept_jars);

  const FolderLock lock(dir);
  if (lock.error() != 0) return std::unexpected(lock.error());
  // A file that does not decode was not written by this program as it is
  // now: keep it aside instead of replacing it.
  std::error_code error;
  if (fs::exists(fs::symlink_status(path, error)) && !read_store_file(path)) {
    if (auto kept = keep_bad_copy(path); !kept) return kept;
  }
  return file::replace_file(path, text, 0600);
}

}  // namespace kest::store
