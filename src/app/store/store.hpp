#pragma once
// The local account store: saved sign-ins, the server to reopen, the guest
// name and the preferences, kept in accounts.json (cookies in the system
// credential store). A UI-thread object: loaded once at launch, installed as
// the global, and saved after every change.

#include <string_view>

#include "app/store/credentials.hpp"
#include "app/store/saved.hpp"
#include "app/store/store_file.hpp"

namespace kest::store {

class Store {
 public:
  Saved saved;

  // The file's content with each server's cookies; the default record when
  // there is no path or the file is missing, unreadable or does not decode.
  static Store load();

  // Writes `saved` to the credential store and the file. Failures are not
  // reported: the change then stays in memory for this run.
  void save();

  // Removes every entry of `url`; when `url` was current, the first remaining
  // server becomes current (none when none remains). In memory only.
  static void forget(Saved& saved, std::string_view url);

  // Replaces the first entry with the same url in place, or appends; the
  // server becomes current. In memory only.
  static void remember(Saved& saved, SavedServer server);

  // The process's store, installed once by the launch step; reading it
  // before that stops the process.
  static void install(Store store);
  static const Store& global();
  static Store& global_mut();
  static Prefs prefs();

 private:
  Credentials credentials_;
};

}  // namespace kest::store
