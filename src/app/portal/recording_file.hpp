#pragma once
// Where a recording is saved: its file name made from the recording, a name
// not yet taken in the target folder, and the streamed download into it.
// Nothing is ever written outside the folder: the name holds no path
// separator and is never "." or "..".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/api/api_client.hpp"

namespace kest::portal {

// "{topic} {date}.{extension}": the date is the first ten bytes of
// "created" (empty when shorter, or when they would cut a character), the
// extension what follows the address's last full stop ("webm" without one);
// slashes, backslashes, colons and NUL bytes become hyphens.
std::string recording_file_name(const api::Recording& recording);

// `name` with " (n)" before its extension: "a (2).webm".
std::string numbered_name(std::string_view name, int n);

// Whether the system takes a file of this name for video or audio.
bool is_media_file(const std::filesystem::path& path);

// Streams `address` into `folder` under `name`, or under the first numbered
// name that no file and no other running download holds. Runs on the I/O
// runtime; gives the saved file's path.
api::Result<std::filesystem::path> save_recording(api::ApiClient client, std::string address,
                                                  std::filesystem::path folder, std::string name,
                                                  api::DownloadProgress progress);

}  // namespace kest::portal
