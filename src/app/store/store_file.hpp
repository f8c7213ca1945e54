#pragma once
// Where accounts.json lives and how it is read and written whole. Blocks on
// the disk: called on the I/O runtime (and once at launch).

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/store/saved.hpp"

namespace kest::store {

// KEST_CONFIG_DIR (empty: the current folder) joined with "accounts.json";
// unset, tovelin/kest/config/accounts.json under $XDG_CONFIG_HOME or
// ~/.config. None when no folder can be found. Computed afresh on every call.
std::optional<std::filesystem::path> store_path();

// Whether store_path() is the program's own default place, whose folder is
// kept private even when it already exists (a KEST_CONFIG_DIR folder is the
// user's to set up).
bool store_path_is_default();

// The decoded file; none when it is missing, unreadable or does not decode.
std::optional<Saved> read_store_file(const std::filesystem::path& path);

// How many copies of undecodable files are kept beside the store.
inline constexpr int kept_bad_copies = 5;

struct WriteOptions {
  // Makes the file's folder 0700 even when it exists with wider modes.
  bool private_folder = false;
  // url → jar of an older file that the credential store has not taken yet:
  // written back as it was rather than dropped.
  std::map<std::string, Jar> kept_jars;
};

// Writes the file whole (file::replace_file through "<name>.new"), under an
// exclusive lock on its folder; the file is 0600, missing folders are made
// 0700. A present file that does not decode is first moved to "<name>.bad",
// older copies shifting to "<name>.bad.1" … so that the last few are kept.
// The error number when the new text was not put in place.
std::expected<void, int> write_store_file(const std::filesystem::path& path, const Saved& saved,
                                          const WriteOptions& options = {});

}  // namespace kest::store
