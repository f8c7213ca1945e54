#include "fake_media_server/record.hpp"

namespace kest::test::media {

void Record::add_signal(const std::string& identity, const livekit::SignalRequest& request) {
  {
    std::lock_guard guard(lock_);
    records_[identity].requests.push_back(request);
  }
  changed_.notify_all();
}

void Record::add_data(const std::string& identity, const livekit::DataPacket& packet) {
  {
    std::lock_guard guard(lock_);
    records_[identity].data.push_back(packet);
  }
  changed_.notify_all();
}

void Record::changed() {
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
}

Records Record::snapshot() const {
  std::lock_guard guard(lock_);
  return records_;
}

bool Record::wait_for(const std::function<bool(const Records&)>& ready, std::chrono::milliseconds within) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, within, [&] { return ready(records_); });
}

bool Record::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds within) const {
  // The condition reads state kept elsewhere (and may ask the server thread):
  // it is checked unlocked, again on every change and at least every 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(50));
  }
}

}  // namespace kest::test::media
