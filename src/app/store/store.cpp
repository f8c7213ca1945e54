#include "app/store/store.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <QObject>
#include <QPointer>

#include <boost/asio/strand.hpp>

#include "core/fatal.hpp"
#include "core/file/file.hpp"
#include "core/log/log.hpp"
#include "core/rt/runtime.hpp"

namespace kest::store {
namespace {

constexpr const char* store_log_target = "kest::store";

std::optional<Store>& the_store() {
  static std::optional<Store> store;
  return store;
}

}  // namespace

// The saving side: the credential store and the file, touched only by the
// saves, which run one at a time on a strand of the I/O runtime.
class Store::Writer {
 public:
  Writer() : strand_(rt::asio::make_strand(rt::runtime().executor())) {}

  Credentials& credentials() { return credentials_; }

  void queue(std::shared_ptr<Writer> self, std::filesystem::path path, Saved saved) {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    rt::spawn(strand_, write(std::move(self), std::move(path), std::move(saved)));
  }

  void watch(QObject* receiver, SaveWatcher on_change) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    watcher_ = std::move(on_change);
  }

  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return pending_ == 0; });
  }

 private:
  static rt::asio::awaitable<void> write(std::shared_ptr<Writer> self, std::filesystem::path path, Saved saved) {
    // Cookies first: a jar read from an older file is in the credential
    // store before the file that held it is rewritten without it.
    self->credentials_.save(saved.servers);
    const WriteOptions options{.private_folder = store_path_is_default(),
                               .kept_jars = self->credentials_.untaken_jars()};
    std::optional<std::string> failure;
    if (const auto written = write_store_file(path, saved, options); !written) {
      failure = file::error_text(written.error());
      log::error(store_log_target, "could not save {}: {}", path.string(), *failure);
    }
    std::lock_guard lock(self->mutex_);
    // Only a change is told: a save after every edit must not flood the UI.
    if (failure != self->failure_) {
      self->failure_ = failure;
      if (self->watcher_) rt::post_ui(self->receiver_, [watcher = self->watcher_, failure] { watcher(failure); });
    }
    --self->pending_;
    self->ended_.notify_all();
    co_return;
  }

  rt::asio::strand<rt::asio::any_io_executor> strand_;
  Credentials credentials_;  // on the strand once loaded
  std::mutex mutex_;
  std::condition_variable ended_;
  int pending_ = 0;
  QPointer<QObject> receiver_;  // made on the UI thread; only copied here
  SaveWatcher watcher_;
  std::optional<std::string> failure_;  // of the last save
};

Store::Store() : writer_(std::make_shared<Writer>()) {}

Store Store::load() {
  Store store;
  if (const std::optional<std::filesystem::path> path = store_path()) {
    if (std::optional<Saved> saved = read_store_file(*path)) store.saved = std::move(*saved);
  }
  // At launch, before any save is queued.
  store.writer_->credentials().fill(store.saved.servers);
  return store;
}

void Store::save() {
  std::optional<std::filesystem::path> path = store_path();
  if (!path) return;
  writer_->queue(writer_, std::move(*path), saved);
}

void Store::watch_saves(QObject* receiver, SaveWatcher on_change) { writer_->watch(receiver, std::move(on_change)); }

bool Store::wait_saved(std::chrono::milliseconds limit) const { return writer_->wait(limit); }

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
