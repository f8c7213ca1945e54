// V4L2 cameras through scripted device calls (no camera in CI): the list,
// the size and format chosen, the failures and their texts, the pictures,
// and that every descriptor and mapping is given back.
#include <gtest/gtest.h>

#include "call/media/camera_v4l2.hpp"
#include "call/process_watch.hpp"
#include "call/recording_media_host.hpp"
#include "call/scripted_v4l2_device.hpp"

namespace kest::call {
namespace {

using Device = testing::ScriptedV4l2Device;
using camera_v4l2::FrameSize;
using testing::eventually;

// The capture sets a device to NV12 or YU12; in these tests YUYV and MJPEG appear only as formats
// a device offers.
constexpr std::uint32_t nv12 = V4L2_PIX_FMT_NV12;
constexpr std::uint32_t yu12 = V4L2_PIX_FMT_YUV420;
constexpr std::uint32_t yuyv = V4L2_PIX_FMT_YUYV;
constexpr std::uint32_t mjpg = V4L2_PIX_FMT_MJPEG;

// Width is the only limit, and the area decides among the sizes within it: 1280x960 beats 1280x720
// although it is taller.
TEST(CameraV4l2Test, ChoosesTheLargestSizeUpTo1280WideAndTheFirstOfEqualOnes) {
  struct Case {
    std::vector<FrameSize> offered;
    std::optional<FrameSize> chosen;
  };
  // The tie is exact: 1280 x 720 and 960 x 960 are both 921600 pixels, so swapping the order swaps
  // the answer. A list with nothing up to 1280 wide gives no size, not the nearest one.
  const std::vector<Case> cases{
      {{{1920, 1080}, {1280, 720}, {640, 480}}, FrameSize{1280, 720}},
      {{{1280, 960}, {1280, 720}}, FrameSize{1280, 960}},
      {{{1920, 1080}}, std::nullopt},
      {{{1280, 720}, {960, 960}}, FrameSize{1280, 720}},  // equal areas: the first
      {{{960, 960}, {1280, 720}}, FrameSize{960, 960}},
      {{{1281, 10}, {0, 0}, {320, 240}}, FrameSize{320, 240}},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(camera_v4l2::best_size(c.offered), c.chosen);
}

TEST(CameraV4l2Test, ListsTheNodesThatCaptureVideoAndStream) {
  auto device = std::make_shared<Device>();
  // A node is listed only if it opens and has both the video capture and the streaming capability.
  // An empty card name becomes "Camera", and the byte ff, which is not valid UTF-8, becomes the
  // replacement character ef bf bd.
  device->script = {
      {.path = "/dev/video0", .card = "Integrated Camera"},
      {.path = "/dev/video1", .caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING},  // its metadata node
      {.path = "/dev/video2", .card = ""},
      {.path = "/dev/video3", .caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE},  // no streaming
      {.path = "/dev/video4", .opens = false},
      {.path = "/dev/video10", .card = "USB \xff Cam"},
  };
  V4l2Cameras cameras(device);
  EXPECT_EQ(cameras.enumerate(), (std::vector<CameraInfo>{{"/dev/video0", "Integrated Camera"},
                                                          {"/dev/video2", "Camera"},
                                                          {"/dev/video10", "USB \xef\xbf\xbd Cam"}}));
  // Nodes are opened just to be queried, the rejected ones too, and none may stay open after the
  // listing.
  EXPECT_EQ(device->opened, device->closed);
}

// Runs a camera on the scripted device through start_camera.
class V4l2CaptureTest : public ::testing::Test {
 protected:
  // HD is on by default so that frames up to 1280 wide keep the device's size and the tests can
  // check it. The id is fixed, so each script has to describe "/dev/video0".
  std::expected<std::unique_ptr<Camera>, std::string> start(bool hd = true) {
    return camera::start_camera(host_, std::make_shared<V4l2Cameras>(device_), "/dev/video0", host_.preview, false, hd);
  }
  // After the camera is released (or failed), its thread gives everything back.
  void expect_all_given_back() {
    // Releasing the camera need not wait for its thread, so the counts are polled until they
    // agree. They are looked at through read() because that thread may still be changing them.
    EXPECT_TRUE(eventually([&] {
      return device_->read([&] { return device_->opened == device_->closed && device_->mapped == device_->unmapped; });
    }));
    EXPECT_FALSE(device_->read([&] { return device_->streaming; }));
  }

  // Tests put a new device here for each case, so the counts and recorded calls start afresh.
  // Shared ownership keeps the old one alive for a capture that still uses it.
  std::shared_ptr<Device> device_ = std::make_shared<Device>();
  testing::RecordingMediaHost host_;
};

TEST_F(V4l2CaptureTest, OpensAtTheChosenSizeInNv12OrYu12) {
  struct Case {
    const char* name;
    std::vector<Device::Format> formats;
    std::vector<std::uint32_t> converts_to;
    std::pair<std::uint32_t, Device::Size> set;  // the last S_FMT
  };
  // Sizes are pooled over all the formats offered: in the first case MJPEG's 1280x960 beats YUYV's
  // 1280x720, while 1920x1080 is too wide. NV12 is taken when both conversions exist. Without a
  // usable size the device keeps its current one, 640x480 in the script.
  const std::vector<Case> cases{
      {"sizes of two formats",
       {{yuyv, {{640, 480}, {1280, 720}}}, {mjpg, {{1920, 1080}, {1280, 960}}}},
       {nv12, yu12},
       {nv12, {1280, 960}}},
      {"only YU12 emulated", {{yuyv, {{1280, 720}}}}, {yu12}, {yu12, {1280, 720}}},
      {"nothing fits: the current size", {{mjpg, {{1920, 1080}}}}, {nv12}, {nv12, {640, 480}}},
      {"no formats listed", {}, {nv12}, {nv12, {640, 480}}},
  };
  for (const auto& c : cases) {
    device_ = std::make_shared<Device>();
    device_->script = {{.path = "/dev/video0", .formats = c.formats, .converts_to = c.converts_to}};
    if (c.formats.empty()) device_->script[0].formats = {};
    auto camera = start();
    ASSERT_TRUE(camera.has_value()) << c.name << ": " << camera.error();
    EXPECT_EQ((*camera)->id(), "/dev/video0");
    // The last format set is the one the pictures come in, so earlier calls do not matter here.
    const auto set = device_->read([&] { return device_->set_formats.back(); });
    EXPECT_EQ(set.first, c.set.first) << c.name;
    EXPECT_EQ(set.second.width, c.set.second.width) << c.name;
    EXPECT_EQ(set.second.height, c.set.second.height) << c.name;
    // The release must come before the check, as a running capture holds its descriptor and
    // mappings.
    camera->reset();
    expect_all_given_back();
  }
}

TEST_F(V4l2CaptureTest, FailuresWhileOpeningGiveTheirTextsAndGiveEverythingBack) {
  const std::string in_use = "The camera is in use by another app, or can't be opened.";
  struct Case {
    const char* name;
    // 0 makes no request fail; those rows break the device through `script` instead.
    unsigned long failing_request;
    std::function<void(Device&)> script;
    std::string error;
  };
  // The rows with a request name follow the capture's steps up to STREAMON. The later a step
  // fails, the more has to be undone: by then the buffers are already mapped.
  const std::vector<Case> cases{
      {"unplugged before opening", 0, [](Device& d) { d.script[0].opens = false; }, in_use},
      {"no video capture", 0, [](Device& d) { d.script[0].caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING; }, in_use},
      {"neither NV12 nor YU12", 0, [](Device& d) { d.script[0].converts_to = {}; }, in_use},
      {"no picture size", 0, [](Device& d) { d.script[0].reports_size = false; }, "The camera gives no picture size."},
      {"mapping fails", 0, [](Device& d) { d.fail_mmap = true; }, in_use},
      {"QUERYCAP", VIDIOC_QUERYCAP, {}, in_use},
      {"G_FMT", VIDIOC_G_FMT, {}, in_use},
      {"S_FMT", VIDIOC_S_FMT, {}, in_use},
      {"REQBUFS", VIDIOC_REQBUFS, {}, in_use},
      {"QUERYBUF", VIDIOC_QUERYBUF, {}, in_use},
      {"QBUF", VIDIOC_QBUF, {}, in_use},
      {"STREAMON", VIDIOC_STREAMON, {}, in_use},
  };
  for (const auto& c : cases) {
    device_ = std::make_shared<Device>();
    device_->script = {{.path = "/dev/video0", .formats = {{yuyv, {{640, 480}}}}}};
    device_->failing_request = c.failing_request;
    // The rows that fail by request leave this empty, and calling an empty std::function throws.
    if (c.script) c.script(*device_);
    // Straight to the capture: a device that fails the listing is not listed.
    std::vector<std::optional<std::string>> reports;
    // Every row must make the opening fail: capture runs on the test's own thread and nothing sets
    // this stop flag, so a capture that started well could go on without returning.
    CameraOutput output{host_.video, host_.preview, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false), true};
    V4l2Cameras(device_).capture([&](std::optional<std::string> error) { reports.push_back(std::move(error)); },
                                 "/dev/video0", output);
    // Compares the whole list, so a second report, or a good start reported before the failure,
    // fails the test as well.
    EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{c.error})) << c.name;
    expect_all_given_back();
  }
}

TEST_F(V4l2CaptureTest, PicturesArriveAsI420AtEvenSizesAndBrokenOnesAreSkipped) {
  // Y 81, U 90, V 240 is red in BT.601's limited range.
  const Device::Picture red{81, 90, 240};
  struct Case {
    const char* name;
    std::uint32_t fourcc;
    Device::Size size;
    // 0 stands for rows without gaps, where the stride equals the width.
    std::uint32_t stride;
  };
  const std::vector<Case> cases{
      {"NV12 with gaps after rows", nv12, {640, 480}, 704},
      {"NV12 of odd size", nv12, {641, 481}, 0},
      {"YU12", yu12, {640, 360}, 0},
  };
  for (const auto& c : cases) {
    device_ = std::make_shared<Device>();
    device_->script = {{.path = "/dev/video0",
                        .formats = {{yuyv, {{c.size.width, c.size.height}}}},
                        .converts_to = {c.fourcc},
                        .stride = c.stride}};
    // A new sink for each case, so that the frame counts below start at zero.
    host_.video = std::make_shared<testing::RecordingVideoSink>();
    const std::size_t stride = c.stride ? c.stride : c.size.width;
    // The fewest bytes that hold a whole picture. NV12 at 640x480 with stride 704 needs (480 +
    // 240) x 704 = 506880; YU12 at 640x360 needs 230400 + 2 x 320 x 180 = 345600. For the odd NV12
    // size the colour rows round down, 481 / 2 = 240, which is enough for the 480 rows that are
    // kept.
    const std::size_t shortest = c.fourcc == nv12
                                     ? (c.size.height + c.size.height / 2) * stride
                                     : c.size.height * stride + 2 * (stride / 2) * ((c.size.height + 1) / 2);
    // One byte less than `shortest` is skipped and exactly `shortest` is accepted, which pins the
    // limit from both sides. The two bad pictures are black, so one let through would fail the
    // colour check as well as the count.
    device_->add_pictures({{0, 128, 128, shortest - 1},  // too short: skipped
                           {0, 128, 128, 0, true},       // marked broken: skipped
                           red,
                           {81, 90, 240, shortest}});
    auto camera = start();
    ASSERT_TRUE(camera.has_value()) << c.name;
    ASSERT_TRUE(host_.video->wait_for_frames(2)) << c.name;
    // Waits until the device has handed out all four pictures.
    EXPECT_TRUE(eventually([&] { return device_->read([&] { return device_->delivered == 4; }); }));
    const auto frames = host_.video->frames();
    ASSERT_EQ(frames.size(), 2u) << c.name;
    for (const auto& frame : frames) {
      // Clearing the lowest bit rounds down to even: 641x481 arrives as 640x480.
      EXPECT_EQ(frame.width, c.size.width & ~1u) << c.name;
      EXPECT_EQ(frame.height, c.size.height & ~1u) << c.name;
      // An error in the stride adds up row by row, so it is largest in the last row.
      const auto pixel = frame.picture->at(frame.width / 2, frame.height - 1);
      // Y gives 1.164 x (81 - 16) = 75.7 and V adds 1.596 x (240 - 128) = 178.8 to red, about 254.
      // Green and blue come out just below 0 and are clamped.
      EXPECT_NEAR(pixel.red, 255, 4) << c.name;
      EXPECT_NEAR(pixel.green, 0, 4) << c.name;
      EXPECT_NEAR(pixel.blue, 0, 4) << c.name;
    }
    camera->reset();
    expect_all_given_back();
  }
}

TEST_F(V4l2CaptureTest, AStopIsSeenWhileNoPictureComesAndAnUnpluggedCameraEndsQuietly) {
  device_->script = {{.path = "/dev/video0", .formats = {{nv12, {{640, 480}}}}}};
  auto camera = start();
  ASSERT_TRUE(camera.has_value());
  // No picture ever arrives: the waits time out and the stop is still seen.
  EXPECT_TRUE(eventually([&] { return device_->read([&] { return device_->timeouts >= 3; }); }));
  // Released in the middle of the waiting, so only the stop flag can end the thread.
  camera->reset();
  expect_all_given_back();

  // Covers both ways an unplugged device can show itself: with the wait itself failing and
  // without.
  for (const bool failed_wait : {false, true}) {
    device_ = std::make_shared<Device>();
    device_->script = {{.path = "/dev/video0", .formats = {{nv12, {{640, 480}}}}}};
    device_->fail_wait_when_unplugged = failed_wait;
    device_->add_pictures({{81, 90, 240}});
    host_.video = std::make_shared<testing::RecordingVideoSink>(false);
    // HD is off, but 640 is already within the limit, so the frame keeps its width.
    auto running = start(false);
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE(host_.video->wait_for_frames(1));
    EXPECT_EQ(host_.video->frames().front().width, 640u);
    // Unplugged only after a frame has arrived, when the good start has long been reported, so the
    // end cannot come back as an error from start().
    device_->unplug();
    // The thread ends by itself while the camera is still held.
    expect_all_given_back();
    // `running` still holds the camera here, so the thread has ended without a release; the
    // release at the end of the round then meets a finished capture.
    EXPECT_TRUE(eventually([] {
      const auto names = testing::thread_names();
      return std::count(names.begin(), names.end(), "kest-camera") == 0;
    }));
  }
}

}  // namespace
}  // namespace kest::call

namespace kest::call {
namespace {

// Only where the machine has a camera; CI has none.
TEST(SystemCameraTest, TheFirstRealCameraDeliversPictures) {
  // Needs a camera that no other program is using: one that is listed but can't be opened fails
  // the test instead of skipping it.
  auto cameras = system_cameras();
  if (cameras->enumerate().empty()) GTEST_SKIP() << "no V4L2 camera on this machine";
  testing::RecordingMediaHost host;
  auto camera = camera::start_camera(host, cameras, std::nullopt, host.preview, false, false);
  ASSERT_TRUE(camera.has_value()) << camera.error();
  EXPECT_TRUE(host.video->wait_for_frames(3));
  // Only the upper limit is known, since the size depends on the camera found.
  EXPECT_LE(host.video->frames().front().width, 640u);
}

}  // namespace
}  // namespace kest::call
