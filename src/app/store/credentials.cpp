/*
 * Keeps the session cookies of saved servers in step with the system credential store. `fill`
 * reads the entries into the servers and records them in `held_`; `save` compares against `held_`
 * so that it writes only changed jars and removes only entries it knows of. An entry that was
 * neither read nor written by this object is therefore not removed. After a failed save
 * `unavailable_` stops both methods from calling the store again, whereas a failed read leaves
 * saving possible.
 */
#include "app/store/credentials.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "core/log/log.hpp"

namespace kest::store {
namespace {

constexpr const char* credentials_log_target = "kest::store";

const SecretSchema* schema() {
  static const SecretSchema value = {
      credential_schema,
      SECRET_SCHEMA_NONE,
      {{credential_url_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &value;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Table = std::unique_ptr<GHashTable, TableUnref>;

// The attributes of a url's entry; the url must outlive the table.
Table attributes(const std::string& url) {
  Table table(g_hash_table_new(g_str_hash, g_str_equal));
  // The table is created without free functions, so it only borrows both strings and the casts
  // lead to no write or free.
  g_hash_table_insert(table.get(), const_cast<char*>(credential_url_attribute), const_cast<char*>(url.c_str()));
  return table;
}

// All or nothing: malformed JSON yields a discarded value, which is no object, and a single cookie
// that isn't a string, as in {"a": "1", "b": 2}, rejects the whole jar.
std::optional<Jar> parse_jar(std::string_view secret) {
  const nlohmann::json value = nlohmann::json::parse(secret, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  Jar jar;
  for (const auto& [name, cookie] : value.items()) {
    if (!cookie.is_string()) return std::nullopt;
    jar.emplace(name, cookie.get<std::string>());
  }
  return jar;
}

// The cookies of each wanted url that has an entry. Each url is searched on
// its own: a search over every entry of the schema fails when an entry of
// another store sharing the credential store vanishes while it runs.
std::optional<std::map<std::string, Jar>> read_entries(const std::set<std::string>& wanted, Error& error) {
  std::map<std::string, Jar> found;
  for (const std::string& url : wanted) {
    const Table table = attributes(url);
    GError* raw = nullptr;
    // Without the flag for all matches the search returns at most one item, so looking at the head
    // of the list is enough. The secret has to be loaded here, as `secret_item_get_secret` does
    // not fetch it.
    GList* items = secret_service_search_sync(
        nullptr, schema(), table.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
    error.reset(raw);
    // One failed search discards the urls already read, so the caller gets either a complete
    // answer or an error.
    if (raw != nullptr) return std::nullopt;
    if (items == nullptr) continue;
    // This holds its own reference, which keeps the secret valid after the item list is freed on
    // the next line.
    const std::unique_ptr<SecretValue, ValueUnref> secret(secret_item_get_secret(static_cast<SecretItem*>(items->data)));
    g_list_free_full(items, g_object_unref);
    if (!secret) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    if (std::optional<Jar> jar = parse_jar(std::string_view(bytes, length))) found.emplace(url, std::move(*jar));
  }
  return found;
}

bool write_entry(const std::string& url, const Jar& jar, Error& error) {
  // Bytes that are not valid UTF-8 are replaced in the stored text; the default handler would
  // throw on them.
  const std::string secret = nlohmann::json(jar).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string label = "Kest session for " + url;
  const Table table = attributes(url);
  GError* raw = nullptr;
  secret_password_storev_sync(schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                              &raw);
  error.reset(raw);
  return raw == nullptr;
}

bool remove_entry(const std::string& url, Error& error) {
  const Table table = attributes(url);
  GError* raw = nullptr;
  secret_password_clearv_sync(schema(), table.get(), nullptr, &raw);  // false without error: nothing to remove
  error.reset(raw);
  return raw == nullptr;
}

}  // namespace

void Credentials::fill(std::vector<SavedServer>& servers) {
  // Runs before the early return, so that jars from the file are remembered even when the
  // credential store is not asked.
  for (const SavedServer& server : servers) {
    if (!server.jar.empty()) untaken_.emplace(server.url, server.jar);
  }
  if (servers.empty() || unavailable_) return;
  std::set<std::string> urls;
  for (const SavedServer& server : servers) urls.insert(server.url);
  Error error;
  const std::optional<std::map<std::string, Jar>> entries = read_entries(urls, error);
  if (!entries) {
    log::warn(credentials_log_target, "could not read session cookies from the system credential store: {}",
              error->message);
    return;
  }
  for (SavedServer& server : servers) {
    // Cookies from the credential store win over those the server brought from the file.
    if (const auto entry = entries->find(server.url); entry != entries->end()) server.jar = entry->second;
  }
  held_.insert(entries->begin(), entries->end());
  std::erase_if(untaken_, [this](const auto& entry) { return held_.contains(entry.first); });
}

bool Credentials::save(const std::vector<SavedServer>& servers) {
  std::map<std::string, const Jar*> wanted;  // the first entry of each url
  for (const SavedServer& server : servers) wanted.emplace(server.url, &server.jar);
  // Empty jars are dropped only after the first entry of each url is chosen. If a url is listed
  // first with an empty jar and again with cookies, it counts as empty, and its held entry is
  // removed below.
  std::erase_if(wanted, [](const auto& entry) { return entry.second->empty(); });

  Error error;
  // The first failure ends both loops, since each further call could block on the same unusable
  // store.
  bool ok = !unavailable_;
  for (auto it = wanted.begin(); ok && it != wanted.end(); ++it) {
    const auto held = held_.find(it->first);
    if (held != held_.end() && held->second == *it->second) continue;
    ok = write_entry(it->first, *it->second, error);
    // Recorded only after a successful write, so `held_` stays true even if a later url fails.
    if (ok) held_.insert_or_assign(it->first, *it->second);
  }
  for (auto it = held_.begin(); ok && it != held_.end();) {
    if (wanted.contains(it->first)) {
      // The iterator moves on in the two successful cases only; a failed removal clears `ok`,
      // which ends the loop.
      ++it;
    } else if ((ok = remove_entry(it->first, error))) {
      it = held_.erase(it);
    }
  }
  // A jar is let go from the file once the credential store holds its url,
  // or once its server is no longer saved.
  std::erase_if(untaken_, [&](const auto& entry) {
    return held_.contains(entry.first) ||
           std::ranges::none_of(servers, [&](const SavedServer& server) { return server.url == entry.first; });
  });
  if (ok) return true;

  unavailable_ = true;
  // Logged only when there are cookies to lose. A failed removal with nothing wanted stays silent,
  // and a later save with cookies then logs "not available", as it has made no call and has no
  // error.
  if (!reported_ && !wanted.empty()) {
    reported_ = true;
    log::warn(credentials_log_target,
              "could not save the session cookies of {} saved server(s) to the system credential store ({}); "
              "they are kept for this run only",
              wanted.size(), error ? error->message : "not available");
  }
  return false;
}

}  // namespace kest::store
