#pragma once
// Whole-file reads and writes for the log, the account store and downloads:
// every call retries what the system interrupts or cuts short, and failures
// come back as the error number, which `error_text` turns into what the user
// sees. Callable from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kest::file {

// The system's text of an error number, as the user sees it:
// "No such file or directory (os error 2)".
std::string error_text(int code);

// Writes all of `bytes`, resuming after interruptions and partial writes.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Reads to the end of `fd`; more than `limit` bytes fail with EFBIG.
std::expected<std::string, int> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The whole file at `path` (symbolic links followed), as read_all.
std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// Puts `bytes` at `target` whole or not at all: they are written to
// "<target>.new" (created exclusively with `mode`, after removing whatever
// stale file or link had that name), flushed to disk, renamed over `target`,
// and the rename is flushed with the folder. On failure `target` is unchanged
// and the temporary file is gone.
std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// The temporary name replace_file writes through.
std::filesystem::path replacement_path(const std::filesystem::path& target);

}  // namespace kest::file
