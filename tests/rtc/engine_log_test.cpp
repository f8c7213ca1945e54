/*
 * Checks how engine log lines reach the program's log: the mapping of severities, the trimming of
 * the line end, the level filter and the one-time setup. The first tests call forward_engine_log()
 * directly, while the last writes through the engine's own logger after the setup.
 * LogCapture::fresh() comes first in each so that only its own records are counted.
 */
#include "rtc/engine_log.hpp"

#include <gtest/gtest.h>

#include "engine/logging.hpp"
#include "rtc/log_capture.hpp"

namespace kest::rtc {
namespace {

using kest::log::Level;
using test::Captured;
using test::LogCapture;

TEST(ForwardEngineLog, MapsSeveritiesAndCutsOneLineEnd) {
  struct Case {
    std::string text;
    int severity;
    std::optional<Captured> record;
  };
  // One line end is cut, either a newline or a carriage return with a newline. Two newlines leave
  // one, and a lone carriage return stays. An empty text still makes a record, while severities
  // outside 0 to 3 make none.
  const Case cases[] = {
      {"verbose\n", 0, Captured{Level::Trace, "libwebrtc", "verbose"}},
      {"info\r\n", 1, Captured{Level::Debug, "libwebrtc", "info"}},
      {"two\n\n", 2, Captured{Level::Warn, "libwebrtc", "two\n"}},
      {"cr\r", 3, Captured{Level::Error, "libwebrtc", "cr\r"}},
      {"\n", 2, Captured{Level::Warn, "libwebrtc", ""}},
      {"", 3, Captured{Level::Error, "libwebrtc", ""}},
      {"none", 4, std::nullopt},
      {"beyond", 9, std::nullopt},
      {"negative", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto& capture = LogCapture::fresh();
    forward_engine_log(c.text, c.severity);
    const auto records = capture.records();
    if (c.record) {
      ASSERT_EQ(records.size(), 1u) << c.text;
      EXPECT_EQ(records[0], *c.record);
    } else {
      EXPECT_TRUE(records.empty()) << c.text;
    }
  }
}

TEST(ForwardEngineLog, RespectsTheFacadeLevel) {
  auto& capture = LogCapture::fresh();
  kest::log::detail::max_level.store(static_cast<int>(Level::Debug));
  forward_engine_log("engine info", 1);
  forward_engine_log("engine verbose", 0);
  // The level is shared by the whole process, so it is put back before later tests rely on trace
  // records.
  kest::log::detail::max_level.store(static_cast<int>(Level::Trace));
  EXPECT_EQ(capture.records(), (std::vector<Captured>{{Level::Debug, "libwebrtc", "engine info"}}));
}

TEST(EngineLogForwarding, SetUpOnceEveryLineReachesTheLogOnce) {
  // The program's log is installed before the engine is first used: the sink
  // is registered for what that log keeps.
  auto& capture = LogCapture::fresh();
  ensure_engine_log_forwarding();
  // The second call must not register another sink, or each line below would be recorded twice.
  ensure_engine_log_forwarding();
  testing::internal::CaptureStderr();
  kest::engine::logging::write(kest::engine::LoggingSeverity::Warning, "probe.cpp", "engine warning");
  kest::engine::logging::write(kest::engine::LoggingSeverity::Verbose, "probe.cpp", "engine detail");
  // Forwarded lines must not be printed to stderr as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto warnings = capture.engine_lines(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("engine warning"), std::string::npos);
  EXPECT_FALSE(warnings[0].ends_with("\n"));
  EXPECT_EQ(capture.engine_lines(Level::Trace).size(), 1u);
}

}  // namespace
}  // namespace kest::rtc
