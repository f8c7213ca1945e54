#pragma once
// The sinks that one source hands its sound to, safe to change from any
// thread while the source delivers.

#include <algorithm>
#include <mutex>
#include <vector>

namespace kest::engine {

template <typename Sink>
class SinkList {
 public:
  // A sink added twice is kept once; it must stay alive until removed.
  void add(Sink* sink) {
    std::lock_guard lock(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  }
  void remove(Sink* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
  }
  // Calls `deliver` for each sink, under the list's lock.
  template <typename F>
  void for_each(F&& deliver) {
    std::lock_guard lock(mutex_);
    for (Sink* sink : sinks_) deliver(*sink);
  }

 private:
  std::mutex mutex_;
  std::vector<Sink*> sinks_;
};

}  // namespace kest::engine
