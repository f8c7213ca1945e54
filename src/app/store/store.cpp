#include "app/store/store.hpp"

#include <algorithm>
#include <optional>

#include "core/fatal.hpp"

namespace kest::store {
namespace {

std::optional<Store>& the_store() {
  static std::optional<Store> store;
  return store;
}

}  // namespace

Store Store::load() {
  Store store;
  if (const std::optional<std::filesystem::path> path = store_path()) {
    if (std::optional<Saved> saved = read_store_file(*path)) store.saved = std::move(*saved);
  }
  store.credentials_.fill(store.saved.servers);
  return store;
}

void Store::save() {
  const std::optional<std::filesystem::path> path = store_path();
  if (!path) return;
  // Cookies first: a jar read from an older file is in the credential store
  // before the file that held it is rewritten without it.
  credentials_.save(saved.servers);
  write_store_file(*path, saved);
}

void Store::forget(Saved& saved, std::string_view url) {
  std::erase_if(saved.servers, [&](const SavedServer& server) { return server.url == url; });
  if (saved.current == url) {
    saved.current = saved.servers.empty() ? std::nullopt : std::optional(saved.servers.front().url);
  }
}

void Store::remember(Saved& saved, SavedServer server) {
  saved.current = server.url;
  const auto same = std::ranges::find(saved.servers, server.url, &SavedServer::url);
  if (same != saved.servers.end())
    *same = std::move(server);
  else
    saved.servers.push_back(std::move(server));
}

void Store::install(Store store) { the_store() = std::move(store); }

const Store& Store::global() { return global_mut(); }

Store& Store::global_mut() {
  std::optional<Store>& store = the_store();
  if (!store) fatal("no global of type kest::store::Store is installed");
  return *store;
}

Prefs Store::prefs() { return global().saved.prefs; }

}  // namespace kest::store
