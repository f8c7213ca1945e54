#pragma once
// The records of the local account store: what accounts.json holds.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::store {

// Session cookies of one server: name → value, ordered by name.
using Jar = std::map<std::string, std::string>;

// One saved sign-in, identified by its url (compared byte for byte).
struct SavedServer {
  std::string url;  // base address without a trailing "/"
  std::string name;
  std::string email;
  std::string display_name;
  Jar jar;  // kept in the credential store, never in the file

  SavedServer clone() const { return *this; }
  friend bool operator==(const SavedServer&, const SavedServer&) = default;
};

// Device and view preferences of this computer.
struct Prefs {
  std::optional<std::string> camera;
  std::optional<std::string> microphone;
  std::optional<std::string> speaker;
  bool join_muted = false;
  bool join_video_off = false;
  bool mirror = true;
  bool hide_self = false;
  bool hide_no_video = false;

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

struct Saved {
  std::vector<SavedServer> servers;  // in the order first saved; a file may repeat a url
  std::optional<std::string> current;
  std::string guest_name;
  Prefs prefs;

  friend bool operator==(const Saved&, const Saved&) = default;
};

}  // namespace kest::store
