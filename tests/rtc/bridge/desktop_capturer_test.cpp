// The desktop capturer over the test run's X display (Xvfb).
#include <gtest/gtest.h>

#include "rtc/bridge/desktop_capturer.hpp"

namespace kest::rtc::bridge {
namespace {

class Results final : public DesktopCapturerCallbackWrapper {
 public:
  // The log is not owned and must outlive the last capture that reports to this callback.
  explicit Results(std::vector<std::pair<std::int32_t, int>>* log) : log_(log) {}
  void on_capture_result(std::int32_t result, std::unique_ptr<engine::DesktopFrame> frame) override {
    // A missing frame is recorded as width 0, so a positive width proves that a picture came.
    log_->emplace_back(result, frame ? frame->width() : 0);
  }

 private:
  std::vector<std::pair<std::int32_t, int>>* log_;
};

TEST(BridgeDesktopCapturer, OnlyScreensHaveACapturer) {
  // Type 0 is the screen; every other type tried here gives a null capturer.
  for (std::uint8_t type : {1, 2, 3}) EXPECT_EQ(DesktopCapturer::create({type, true, false}), nullptr) << int(type);
  EXPECT_NE(DesktopCapturer::create({0, true, false}), nullptr);
}

TEST(BridgeDesktopCapturer, ResultsGoToTheLatestCallback) {
  auto capturer = DesktopCapturer::create({0, true, false});
  ASSERT_NE(capturer, nullptr) << "no X display";
  EXPECT_FALSE(capturer->get_source_list().empty());
  capturer->capture_frame();  // before start: the picture is dropped

  std::vector<std::pair<std::int32_t, int>> first, second;
  capturer->start(std::make_unique<Results>(&first));
  capturer->capture_frame();
  // The second start replaces the first callback, which must keep exactly the one entry it has.
  // The sizes are read right after capture_frame, so a result has to be delivered before that call
  // returns.
  capturer->start(std::make_unique<Results>(&second));
  capturer->capture_frame();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, 0);
  EXPECT_GT(first[0].second, 0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, 0);
}

}  // namespace
}  // namespace kest::rtc::bridge
