#pragma once
// The local account store: saved sign-ins, the server to reopen, the guest
// name and the preferences, kept in accounts.json (cookies in the system
// credential store). A UI-thread object: loaded once at launch, installed as
// the global, and saved after every change; the saves themselves run on the
// I/O runtime, one at a time in the order they were asked for.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/credentials.hpp"
#include "app/store/saved.hpp"
#include "app/store/store_file.hpp"

class QObject;

namespace kest::store {

class Store {
 public:
  Saved saved;

  // The default record, with no cookies read.
  Store();

  // The file's content with each server's cookies; the default record when
  // there is no path or the file is missing, unreadable or does not decode.
  static Store load();

  // Hands a copy of `saved` to the I/O runtime, which writes the cookies to
  // the credential store and then the file; returns at once. A failure is
  // logged and told to the watcher: the change then stays in memory for
  // this run.
  void save();

  // Calls `on_change` on the UI thread, while `receiver` lives, when the
  // saves start failing (with the reason) and when one succeeds again
  // (with none). One watcher; a later call replaces it.
  using SaveWatcher = std::function<void(std::optional<std::string> failure)>;
  void watch_saves(QObject* receiver, SaveWatcher on_change);

  // Waits until the saves asked for so far have ended, for `limit` at most
  // (at exit, so that the last change is not lost). False on timeout.
  bool wait_saved(std::chrono::milliseconds limit) const;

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
  class Writer;

  std::shared_ptr<Writer> writer_;  // shared with the saves in flight
};

}  // namespace kest::store
