// Cameras: the list, choosing and starting a camera, passing frames on, and
// the synthetic camera's pictures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "call/media/camera.hpp"
#include "call/media/fake_camera.hpp"
#include "call/process_watch.hpp"
#include "call/recording_media_host.hpp"

namespace kest::call {
namespace {

using testing::eventually;

// A scripted device backend: lists what it is given, and its capture sends
// the scripted start report, then pushes frames until stopped.
class ScriptedCameras final : public CameraBackend {
 public:
  std::vector<CameraInfo> enumerate() override { return devices; }
  // Runs on a thread other than the test's when started through start_camera, which returns while
  // this loop still pushes frames. The id is recorded before the report, so a test can read it as
  // soon as start_camera has given its result, even a failed one.
  void capture(const StartReport& report, const std::string& id, const CameraOutput& output) override {
    opened = id;
    if (silent) return;  // ends without a report
    report(error);
    if (error) return;
    const auto start = std::chrono::steady_clock::now();
    // The flag is looked at once per frame, so a stop takes effect after at most one more push and
    // a 5 ms sleep.
    while (!output.stop->load()) {
      camera::push_frame(output, rtc::I420Buffer::black(1280, 720), start);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<CameraInfo> devices;
  // Empty means the capture reports a good start and goes on to push frames; a text is reported as
  // the failure and ends it.
  std::optional<std::string> error;
  // Wins over `error`, because capture returns before it would report that.
  bool silent = false;
  std::string opened;
};

class CameraTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process. Clearing it here also covers a test that an ASSERT
  // leaves early, which would otherwise put the synthetic camera into the lists of later tests.
  void TearDown() override { ::unsetenv("KEST_FAKE_CAMERA"); }

  std::shared_ptr<ScriptedCameras> backend_ = std::make_shared<ScriptedCameras>();
  testing::RecordingMediaHost host_;
};

TEST_F(CameraTest, TheSyntheticCameraIsListedFirstOnlyForExactly1) {
  backend_->devices = {{"/dev/video0", "Front"}, {"/dev/video2", "Back"}};
  struct Case {
    // setenv must not be given a null pointer, so null takes the unsetenv branch below.
    const char* value;  // none: unset
    std::size_t count;
  };
  // Two scripted devices make 2; only the exact text "1" adds the synthetic camera and makes 3.
  // Spaces, a leading zero, "true" and an empty value all leave it out.
  for (const Case c :
       std::vector<Case>{{"1", 3}, {nullptr, 2}, {"true", 2}, {"", 2}, {"01", 2}, {" 1", 2}, {"1 ", 2}}) {
    if (c.value)
      ::setenv("KEST_FAKE_CAMERA", c.value, 1);
    else
      ::unsetenv("KEST_FAKE_CAMERA");
    const auto cameras = camera::list_cameras(*backend_);
    ASSERT_EQ(cameras.size(), c.count) << (c.value ? c.value : "(unset)");
    if (c.count == 3) EXPECT_EQ(cameras.front(), (CameraInfo{"fake", "Test camera"}));
    // Holds in every case: the synthetic camera goes in front and the backend's own order stays as
    // it was.
    EXPECT_EQ(cameras.back().id, "/dev/video2");
  }
}

TEST_F(CameraTest, StartsTheCameraAskedForOrTheFirstListed) {
  // The capital V is deliberate: it lets "/dev/video2" differ from a listed id by case alone, and
  // that request falls back to the first device.
  backend_->devices = {{"/dev/video0", "Front"}, {"/dev/Video2", "Back"}};
  struct Case {
    std::optional<std::string> id;
    std::string opened;
  };
  const std::vector<Case> cases{
      {std::nullopt, "/dev/video0"},  {"/dev/Video2", "/dev/Video2"},
      {"/dev/video2", "/dev/video0"},  // another letter case matches nothing
      {"fake", "/dev/video0"},         // the synthetic camera only while listed
      {"gone", "/dev/video0"},
  };
  for (const auto& c : cases) {
    auto preview = std::make_shared<testing::RecordingPreview>();
    // `started` lives for one round, so each camera is released before the next case starts its
    // own.
    auto started = camera::start_camera(host_, backend_, c.id, preview, false, false);
    ASSERT_TRUE(started.has_value()) << c.id.value_or("(none)");
    EXPECT_EQ((*started)->id(), c.opened);
    // Checked apart from id(): one is what the camera says it is, the other what the backend was
    // really told to open.
    EXPECT_EQ(backend_->opened, c.opened);
  }
  ASSERT_FALSE(host_.video_requests.empty());
  // The source is requested at 1280x720 although HD is off here; the 640 limit is applied later,
  // to each frame in push_frame.
  EXPECT_EQ(host_.video_requests.front().width, 1280u);
  EXPECT_EQ(host_.video_requests.front().height, 720u);
  EXPECT_FALSE(host_.video_requests.front().screencast);
}

TEST_F(CameraTest, StartFailuresGiveTheirTexts) {
  auto preview = std::make_shared<testing::RecordingPreview>();
  // The device list is still empty here and the synthetic camera is not enabled, so asking for
  // "fake" ends with the same text as asking for nothing.
  EXPECT_EQ(camera::start_camera(host_, backend_, std::nullopt, preview, false, false).error(),
            "No camera was found on this computer.");
  EXPECT_EQ(camera::start_camera(host_, backend_, "fake", preview, false, false).error(),
            "No camera was found on this computer.");

  backend_->devices = {{"/dev/video0", "Front"}};
  backend_->error = "The camera is in use by another app, or can't be opened.";
  EXPECT_EQ(camera::start_camera(host_, backend_, std::nullopt, preview, false, false).error(), *backend_->error);

  // `error` is still set from the step above but is never reported. The capture ends without
  // calling report, and start_camera must turn that into an error rather than wait forever.
  backend_->silent = true;
  EXPECT_EQ(camera::start_camera(host_, backend_, std::nullopt, preview, false, false).error(),
            "receiving on a closed channel");
}

// Calls push_frame directly, without a thread or a backend, so each case gives exactly one frame
// to the sink and one to the preview.
TEST_F(CameraTest, FramesAreSentAtMost640WideUnlessHdAndPreviewedAtMost960) {
  struct Case {
    std::uint32_t width, height;
    bool hd;
    std::uint32_t sent_width, sent_height;
  };
  // Sizes keep their shape and come out even: 1920x1080 shrinks by 3 to 640x360, and 641x481 gives
  // a height of 480.2, so 480. 4000x1 would give 0.16 rows and is raised to 2. 320x240 is not
  // enlarged.
  const std::vector<Case> cases{
      {640, 480, false, 640, 480},  {641, 481, false, 640, 480},  {1920, 1080, false, 640, 360},
      {1280, 720, false, 640, 360}, {1280, 720, true, 1280, 720}, {4000, 1, false, 640, 2},
      {320, 240, false, 320, 240},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<testing::RecordingVideoSink>(false);
    auto preview = std::make_shared<testing::RecordingPreview>();
    CameraOutput output{sink, preview, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(true), c.hd};
    const auto start = std::chrono::steady_clock::now();
    camera::push_frame(output, rtc::I420Buffer::black(c.width, c.height), start);
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, c.sent_width) << c.width << "x" << c.height;
    EXPECT_EQ(frames[0].height, c.sent_height) << c.width << "x" << c.height;
    // Microseconds on the monotonic clock since the capture began.
    EXPECT_GE(frames[0].timestamp_us, 0);
    EXPECT_LT(frames[0].timestamp_us, testing::since_start_bound);
    const auto shown = preview->shown();
    ASSERT_EQ(shown.size(), 1u);
    // The preview is handed the frame already reduced for sending, with 960 as its own limit
    // beside it. The HD case therefore arrives 1280 wide.
    EXPECT_EQ(shown[0].width, c.sent_width);
    EXPECT_EQ(shown[0].max_width, 960u);
    EXPECT_TRUE(shown[0].mirror);
  }
}

TEST(FakeCameraTest, DrawsBarsAndStripesAsTheTableSays) {
  struct Case {
    std::uint32_t t, x, y;
    int red, green, blue;
  };
  // Bars are 80 pixels wide, so x 40, 120, 200 and so on are their middles, and six bars make the
  // 480 after which they repeat. For the movement, frame 1 at x 76 shows what frame 0 has at 76 +
  // 4 = 80, the first column of the second bar; frame 20 has moved 80 pixels, a whole bar.
  const std::vector<Case> cases{
      {0, 40, 20, 40, 40, 90},   {0, 120, 20, 200, 40, 90},   {0, 200, 20, 40, 200, 90}, {0, 280, 20, 200, 200, 90},
      {0, 360, 20, 40, 40, 200}, {0, 440, 20, 200, 40, 200},  {0, 520, 20, 40, 40, 90},  // repeats every 480
      {0, 120, 60, 140, 40, 90}, {0, 440, 300, 140, 40, 140},                            // odd stripes
      {1, 76, 20, 200, 40, 90},  {20, 0, 0, 200, 40, 90},                                // 4 pixels a frame to the left
  };
  for (const auto& c : cases) {
    const auto picture = camera::fake_picture(c.t);
    // Four bytes a pixel in the order red, green, blue, alpha, in rows of 640 pixels without gaps.
    const std::uint8_t* p = &picture[(std::size_t{c.y} * 640 + c.x) * 4];
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{c.red, c.green, c.blue, 255}))
        << "t " << c.t << " at " << c.x << "," << c.y;
  }
}

TEST(FakeCameraTest, SendsTheBarsUnmirroredAndAsksThePreviewToMirror) {
  ::setenv("KEST_FAKE_CAMERA", "1", 1);
  testing::RecordingMediaHost host;
  auto backend = std::make_shared<ScriptedCameras>();
  auto started = camera::start_camera(host, backend, std::nullopt, host.preview, true, false);
  ::unsetenv("KEST_FAKE_CAMERA");
  // The variable is already cleared by now: this test has no fixture to do it if the assertion
  // leaves early.
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)->id(), "fake");
  // The synthetic camera draws its own pictures, so the backend's capture is never entered.
  EXPECT_TRUE(backend->opened.empty());
  // Two frames are needed because frames[1] is read below.
  ASSERT_TRUE(host.video->wait_for_frames(2));
  EXPECT_TRUE(eventually([] {
    const auto names = testing::thread_names();
    return std::count(names.begin(), names.end(), "kest-camera") == 1;
  }));
  started->reset();  // release: at most one more frame
  const std::size_t after_release = host.video->count();

  const auto frames = host.video->frames();
  const auto& first = frames.front();
  EXPECT_EQ(first.width, 640u);
  EXPECT_EQ(first.height, 360u);
  EXPECT_LT(first.timestamp_us, testing::since_start_bound);
  // Frame 0 through I420 and back: each bar's colour within 4.
  const std::vector<std::tuple<std::uint32_t, int, int, int>> bars{{40, 40, 40, 90},   {120, 200, 40, 90},
                                                                   {200, 40, 200, 90}, {280, 200, 200, 90},
                                                                   {360, 40, 40, 200}, {440, 200, 40, 200}};
  for (const auto& [x, red, green, blue] : bars) {
    // Also shows that the sent picture is not mirrored: mirrored, x 40 would show column 599,
    // which is 119 after the repeat at 480 and so lies in the second bar with red 200 instead of
    // 40.
    const auto pixel = first.picture->at(x, 20);
    EXPECT_NEAR(pixel.red, red, 4) << x;
    EXPECT_NEAR(pixel.green, green, 4) << x;
    EXPECT_NEAR(pixel.blue, blue, 4) << x;
  }
  // The second frame's bars stand 4 pixels further left.
  const auto moved = frames[1].picture->at(116, 20);
  EXPECT_NEAR(moved.red, 200, 4);
  const auto shown = host.preview->shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.front().mirror);

  EXPECT_TRUE(eventually([] {
    const auto names = testing::thread_names();
    return std::count(names.begin(), names.end(), "kest-camera") == 0;
  }));
  // Compared only after the camera's thread has gone, when the count can no longer grow.
  EXPECT_LE(host.video->count(), after_release + 1);
}

}  // namespace
}  // namespace kest::call
