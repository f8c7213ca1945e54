#pragma once
// The call engine's log lines as a test sees them: a logger that keeps every
// record, installed once for the test program.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace kest::call::testing {

class LogLines final : public log::Logger {
 public:
  // The process's logger, emptied.
  static LogLines& fresh() {
    static LogLines* lines = [] {
      auto owned = std::make_unique<LogLines>();
      LogLines* raw = owned.get();
      log::install(std::move(owned), log::Level::Trace);
      return raw;
    }();
    std::lock_guard lock(lines->mutex_);
    lines->lines_.clear();
    return *lines;
  }

  bool enabled(log::Level) const override { return true; }
  void log(const log::Record& record) override {
    if (record.target != "kest_core::call") return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log::level_name(record.level)) + " " + std::string(record.message));
  }
  void flush() override {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::ranges::count(lines_, line);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kest::call::testing
