#include "core/file/file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kest::file {

namespace {

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now: a failed close of a written file is a failed write.
  std::expected<void, int> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(errno);
    return {};
  }

 private:
  int fd_;
};

std::expected<void, int> sync_folder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);
  if (::fsync(dir.get()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::string error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (written == 0) return std::unexpected(EIO);  // no progress: the device takes nothing
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::string, int> read_all(int fd, std::size_t limit) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return text;
    if (static_cast<std::size_t>(got) > limit - text.size()) return std::unexpected(EFBIG);
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t limit) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  return read_all(fd.get(), limit);
}

std::filesystem::path replacement_path(const std::filesystem::path& target) {
  return std::filesystem::path(target).concat(".new");
}

std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::filesystem::path temporary = replacement_path(target);
  // A file left by a crashed writer, or a link planted there, would make the
  // exclusive create fail for ever; unlink removes a link, not what it names.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(errno);
  auto written = [&]() -> std::expected<void, int> {
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errno);  // the umask may have narrowed it
    if (auto all = write_all(fd.get(), bytes); !all) return all;
    if (::fsync(fd.get()) != 0) return std::unexpected(errno);
    if (auto closed = fd.close(); !closed) return closed;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    return {};
  }();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  return sync_folder(target);
}

}  // namespace kest::file
