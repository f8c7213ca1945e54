#pragma once
// The callbacks a frame transformer hands its frames back through: one per
// SSRC and a default one. Any thread; the callback is taken under the lock and
// called outside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/frame_transformer.hpp"

namespace kest::engine::crypto {

class FrameCallbacks {
 public:
  void set_default(std::shared_ptr<TransformedFrameCallback> callback) {
    std::lock_guard lock(mutex_);
    default_ = std::move(callback);
  }
  void set_for_ssrc(std::shared_ptr<TransformedFrameCallback> callback, std::uint32_t ssrc) {
    std::lock_guard lock(mutex_);
    by_ssrc_.insert_or_assign(ssrc, std::move(callback));
  }
  void remove_for_ssrc(std::uint32_t ssrc) {
    std::lock_guard lock(mutex_);
    by_ssrc_.erase(ssrc);
  }
  // The callback of `ssrc`, else the default one; null when neither is set.
  std::shared_ptr<TransformedFrameCallback> find(std::uint32_t ssrc) const {
    std::lock_guard lock(mutex_);
    if (auto it = by_ssrc_.find(ssrc); it != by_ssrc_.end()) return it->second;
    return default_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TransformedFrameCallback> default_;
  std::unordered_map<std::uint32_t, std::shared_ptr<TransformedFrameCallback>> by_ssrc_;
};

}  // namespace kest::engine::crypto
