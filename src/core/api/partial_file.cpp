#include "core/api/partial_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/file/file.hpp"

namespace kest::api {

std::expected<PartialFile, int> PartialFile::create(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".part-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  ::fchmod(fd, 0644);
  return PartialFile(fd, target, pattern);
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
