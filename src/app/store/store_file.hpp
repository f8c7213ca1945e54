#pragma once
// Where accounts.json lives and how it is read and written whole.

#include <filesystem>
#include <optional>

#include "app/store/saved.hpp"

namespace kest::store {

// KEST_CONFIG_DIR (empty: the current folder) joined with "accounts.json";
// unset, tovelin/kest/config/accounts.json under $XDG_CONFIG_HOME or
// ~/.config. None when no folder can be found. Computed afresh on every call.
std::optional<std::filesystem::path> store_path();

// The decoded file; none when it is missing, unreadable or does not decode.
std::optional<Saved> read_store_file(const std::filesystem::path& path);

// Writes the file through "<name>.new", flushed to disk and renamed over it,
// under an exclusive lock on its folder; the file is 0600, missing folders are
// made 0700. A present file that does not decode is first moved to
// "<name>.bad". False when the new text was not put in place.
bool write_store_file(const std::filesystem::path& path, const Saved& saved);

}  // namespace kest::store
