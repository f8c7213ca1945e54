/*
 * Collects the program log's records in memory so that tests can compare them. One logger,
 * installed once per process, copies records into a single static capture, which fresh() empties
 * and hands out; readers get copies made under the mutex that add() takes.
 */
#include "rtc/log_capture.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "rtc/engine_log.hpp"

namespace kest::rtc::test {

namespace {

class CaptureLogger : public kest::log::Logger {
 public:
  explicit CaptureLogger(LogCapture& capture) : capture_(capture) {}
  bool enabled(kest::log::Level) const override { return true; }
  void log(const kest::log::Record& record) override {
    // Copied into strings, so the capture owns the text after this call returns.
    capture_.add({record.level, std::string(record.target), std::string(record.message)});
  }
  void flush() override {}

 private:
  LogCapture& capture_;
};

}  // namespace

LogCapture& LogCapture::fresh() {
  static LogCapture capture;
  // A static, so installation is tried once; a failure is remembered and reported again on later
  // calls.
  static const bool installed = [] {
    return kest::log::install(std::make_unique<CaptureLogger>(capture), kest::log::Level::Trace);
  }();
  EXPECT_TRUE(installed) << "another logger was installed first";
  ensure_engine_log_forwarding();
  // Set on each call, so a level lowered in between does not hide records.
  kest::log::detail::max_level.store(static_cast<int>(kest::log::Level::Trace));
  std::lock_guard lock(capture.mutex_);
  capture.records_.clear();
  return capture;
}

std::vector<Captured> LogCapture::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::engine_lines(kest::log::Level level) {
  std::vector<std::string> lines;
  for (const Captured& record : records()) {
    if (record.level != level || record.target != "libwebrtc") continue;
    // The engine writes "(<file>) <text>".
    const auto text = record.message.find(") ");
    // With "(a.cc) text" the search finds 5 and the line starts at 7, giving "text"; a message
    // without the prefix is kept whole.
    lines.push_back(record.message.starts_with('(') && text != std::string::npos ? record.message.substr(text + 2)
                                                                                 : record.message);
  }
  return lines;
}

void LogCapture::add(Captured record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace kest::rtc::test
