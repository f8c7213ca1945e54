#pragma once
// A download's file: written under a temporary name beside its target and
// moved over the target only once it is whole, so a failed download leaves
// neither a partial file nor a damaged earlier one.

#include <expected>
#include <filesystem>
#include <string_view>

namespace kest::api {

class PartialFile {
 public:
  // Fails with the error number when the temporary file cannot be made.
  static std::expected<PartialFile, int> create(const std::filesystem::path& target);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();  // removes the temporary file unless committed

  // False after the first failed write; error() then names it.
  bool write(std::string_view bytes);
  int error() const { return error_; }

  // Flushes to disk and renames over the target; the error number on failure.
  std::expected<void, int> commit();

  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  PartialFile(int fd, std::filesystem::path target, std::filesystem::path temporary);

  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
};

}  // namespace kest::api
