#pragma once
// Session cookies of saved servers in the system credential store (the
// Secret Service, through libsecret): one entry per server url. Calls block
// on D-Bus: they are made only when something changed, and never on the UI
// thread once the program has started (the store saves on the I/O runtime).

#include <map>
#include <string>
#include <vector>

#include "app/store/saved.hpp"

namespace kest::store {

// The attribute and schema that identify an entry; the secret is the cookie
// map as a JSON object.
inline constexpr const char* credential_schema = "org.tovelin.Kest.Session";
inline constexpr const char* credential_url_attribute = "url";

class Credentials {
 public:
  // Gives each server the cookies of its entry; a server without an entry
  // keeps the cookies it has (those of an older file).
  void fill(std::vector<SavedServer>& servers);

  // Makes the credential store hold the cookies of every server (the first
  // entry of a url counts) and drops the entries of servers that were held
  // and are no longer listed. False when the credential store cannot be
  // used; then no further call is made this run, the cookies stay in memory
  // only, and that is logged once.
  bool save(const std::vector<SavedServer>& servers);

  // url → jar that an older file held and the credential store has not taken
  // yet: the file keeps it until then, so that a run without a credential
  // store does not sign the user out of the next one.
  const std::map<std::string, Jar>& untaken_jars() const { return untaken_; }

 private:
  std::map<std::string, Jar> held_;     // url → cookies the credential store holds
  std::map<std::string, Jar> untaken_;  // url → jar of the file, not yet in the credential store
  bool unavailable_ = false;
  bool reported_ = false;
};

}  // namespace kest::store
