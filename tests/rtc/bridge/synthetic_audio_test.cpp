// The synthetic device's pull, the proxy's answers without a real device,
// and the playout mixer's own sources.
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

#include "engine/test_peer.hpp"
#include "rtc/bridge/adm_proxy.hpp"
#include "rtc/bridge/audio_mixer.hpp"
#include "rtc/bridge/peer_connection_factory.hpp"
#include "rtc/bridge/rtc_runtime.hpp"
#include "rtc/bridge/synthetic_audio_device.hpp"
#include "rtc/log_capture.hpp"

namespace kest::rtc::bridge {
namespace {

using namespace std::chrono_literals;
using engine::testing::Waiter;

// Plays the engine's side of the audio device. The device calls it from its own thread while the
// test thread waits, so pulls, thread and shape_ok are written inside waiter.update.
class CountingTransport final : public engine::AudioTransport {
 public:
  int32_t recorded_data_is_available(const void*, std::size_t, std::size_t, std::size_t, uint32_t, uint32_t, int32_t,
                                     uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t need_more_play_data(std::size_t samples_per_channel, std::size_t bytes_per_sample, std::size_t channels,
                              uint32_t rate, void*, std::size_t& samples_out, int64_t* elapsed, int64_t* ntp) override {
    // Linux thread names take at most 16 bytes with the closing zero, so this buffer always fits.
    // The name expected below, SyntheticAudioD, has exactly the 15 characters that leaves.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    waiter.update([&] {
      ++pulls;
      thread = name;
      // 480 samples at 48,000 Hz are 10 ms. The 4 bytes cover one 16-bit sample for each of two
      // channels. Both time values must be -1 on entry. Once a pull has the wrong shape, shape_ok
      // stays false.
      shape_ok = shape_ok && samples_per_channel == 480 && bytes_per_sample == 4 && channels == 2 && rate == 48000 &&
                 *elapsed == -1 && *ntp == -1;
    });
    // Claims a full block without writing to the buffer; the test looks at the timing and shape of
    // the pulls, not at the sound.
    samples_out = samples_per_channel;
    return 0;
  }
  bool wait_pulls(int count) {
    return waiter.wait_for([&] { return pulls >= count; }, 10s);
  }

  Waiter waiter;
  int pulls = 0;
  std::string thread;
  bool shape_ok = true;
};

TEST(SyntheticAudioDevice, PullsTenMillisecondsOfStereoOnlyWhilePlaying) {
  SyntheticAudioDevice device;
  CountingTransport transport;
  device.register_audio_callback(&transport);
  // Starting playout before init succeeds but only sets the playing flag. The pull begins with
  // init, and calling init a second time must do no harm.
  EXPECT_EQ(device.start_playout(), 0);  // before Init: nothing pulls yet
  EXPECT_FALSE(device.initialized());
  device.init();
  device.init();
  ASSERT_TRUE(transport.wait_pulls(5));
  EXPECT_TRUE(transport.shape_ok);
  EXPECT_EQ(transport.thread, "SyntheticAudioD");

  device.terminate();
  EXPECT_FALSE(device.initialized());
  int after_terminate = 0;
  // The count is taken after terminate, so five more pulls can only come from the pull that the
  // next init starts.
  transport.waiter.update([&] { after_terminate = transport.pulls; });
  device.init();  // a new pull; the playing flag kept its value
  ASSERT_TRUE(transport.wait_pulls(after_terminate + 5));
  EXPECT_TRUE(device.playing());

  engine::AudioDeviceModule::AudioLayer layer{};
  EXPECT_EQ(device.active_audio_layer(&layer), 0);
  EXPECT_EQ(layer, engine::AudioDeviceModule::AudioLayer::Dummy);
}

class AdmProxyTest : public ::testing::Test {
 protected:
  // Must stay above proxy: members are initialised in the order they are declared, and the proxy's
  // initialiser runs on this runtime's worker thread. The same order destroys the proxy before the
  // runtime.
  std::shared_ptr<RtcRuntime> runtime = RtcRuntime::create();
  std::shared_ptr<AdmProxy> proxy =
      runtime->worker_thread()->blocking_call([&] { return std::make_shared<AdmProxy>(runtime->worker_thread()); });
};

TEST_F(AdmProxyTest, WithoutARealDevicePlayoutRunsOnTheSyntheticOne) {
  CountingTransport transport;
  proxy->register_audio_callback(&transport);
  EXPECT_EQ(proxy->playout_devices(), 0);
  char name[engine::kAdmMaxDeviceNameSize] = {}, guid[engine::kAdmMaxGuidSize] = {};
  EXPECT_EQ(proxy->playout_device_name(0, name, guid), -1);
  // With no devices, choosing one is accepted and has no effect: the call returns 0, yet
  // get_playout_device still answers -1.
  EXPECT_EQ(proxy->set_playout_device(3), 0);
  engine::AudioDeviceModule::AudioLayer layer{};
  proxy->active_audio_layer(&layer);
  EXPECT_EQ(layer, engine::AudioDeviceModule::AudioLayer::Dummy);
  bool stereo = false;
  proxy->stereo_playout(&stereo);
  EXPECT_TRUE(stereo);
  // The variable still holds true from the playout query, so false afterwards shows that this call
  // really wrote its answer.
  proxy->stereo_recording(&stereo);
  EXPECT_FALSE(stereo);
  EXPECT_EQ(proxy->get_playout_device(), -1);

  EXPECT_EQ(proxy->start_recording(), 0);
  EXPECT_FALSE(proxy->recording());
  EXPECT_EQ(proxy->start_playout(), 0);
  EXPECT_TRUE(proxy->playing());
  ASSERT_TRUE(transport.wait_pulls(3));
  EXPECT_EQ(proxy->stop_playout(), 0);
  EXPECT_FALSE(proxy->playing());

  // After Terminate the synthetic device stays silent for good.
  proxy->terminate();
  // Init still answers 0 after terminate, so the return value alone does not tell whether the
  // device is running; initialized() does.
  EXPECT_EQ(proxy->init(), 0);
  EXPECT_FALSE(proxy->initialized());
  // The transport is a local, while the proxy belongs to the fixture and outlives it, so the
  // pointer has to be taken back before the test body ends.
  proxy->register_audio_callback(nullptr);
}

TEST_F(AdmProxyTest, AnAcquireWithoutASoundServerFailsAndCountsNothing) {
  auto& log = test::LogCapture::fresh();
  const char* saved = std::getenv("PULSE_SERVER");
  // Copies the value, since the setenv below may invalidate the pointer from getenv. After that,
  // saved is only tested for null, to decide between restoring the variable and removing it.
  const std::string kept = saved ? saved : "";
  // Points the sound client at a socket that does not exist, so the acquire fails even on a
  // machine with a running sound server.
  setenv("PULSE_SERVER", "unix:/nonexistent/kest-no-sound-server", 1);
  EXPECT_FALSE(proxy->acquire_platform_adm());
  if (saved) {
    setenv("PULSE_SERVER", kept.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  EXPECT_EQ(proxy->platform_ref_count(), 0);
  const auto errors = log.engine_lines(kest::log::Level::Error);
  EXPECT_NE(std::ranges::find(errors, "AdmProxy::AcquirePlatformAdm() - Failed to create Platform ADM"), errors.end());
  EXPECT_TRUE(std::ranges::any_of(
      errors, [](const auto& line) { return line.starts_with("AdmProxy: Platform ADM Init() failed with error="); }));
}

// A mixer source that gives the same answer to each request and counts its own destruction through
// destroyed. That counter must outlive the source, including the time the mixer owns it.
class FixedAnswer final : public AudioMixerSourceWrapper {
 public:
  FixedAnswer(std::int32_t ssrc, std::int32_t answer, int* destroyed)
      : ssrc_(ssrc), answer_(answer), destroyed_(destroyed) {}
  ~FixedAnswer() override { ++*destroyed_; }
  std::int32_t get_audio_frame_with_info(std::int32_t, engine::AudioFrame&) override { return answer_; }
  std::int32_t ssrc() const override { return ssrc_; }
  std::int32_t preferred_sample_rate() const override { return 48000; }

 private:
  std::int32_t ssrc_;
  std::int32_t answer_;
  int* destroyed_;
};

TEST(PlayoutMixerSources, AnswersMapAndRemovalTakesTheFirstOfAnSsrc) {
  using Info = engine::AudioMixer::Source::AudioFrameInfo;
  int destroyed = 0;
  // Only 0 and 1 have a meaning of their own; 2 and -1 stand for any other answer, which must map
  // to Error.
  const std::pair<std::int32_t, Info> answers[] = {
      {0, Info::Normal}, {1, Info::Muted}, {2, Info::Error}, {-1, Info::Error}};
  for (const auto& [answer, info] : answers) {
    AudioMixerSource source(std::make_unique<FixedAnswer>(1, answer, &destroyed));
    engine::AudioFrame frame;
    EXPECT_EQ(source.get_audio_frame_with_info(48000, &frame), info) << answer;
  }
  // Each source made in the loop counted its destruction too, so the counter starts over here.
  destroyed = 0;
  // The playout mixer is reached through a free function and may already hold sources, so counts
  // are compared with this starting value.
  const auto before = playout_mixer()->source_count();
  add_mixer_source(std::make_unique<FixedAnswer>(9001, 0, &destroyed));
  add_mixer_source(std::make_unique<FixedAnswer>(9001, 0, &destroyed));
  EXPECT_EQ(playout_mixer()->source_count(), before + 2);
  // No source has this SSRC, so nothing may be destroyed. Each removal of 9001 below then takes
  // just one of the two sources that share it.
  remove_mixer_source(9002);
  EXPECT_EQ(destroyed, 0);
  remove_mixer_source(9001);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(playout_mixer()->source_count(), before + 1);
  remove_mixer_source(9001);
  EXPECT_EQ(destroyed, 2);
}

// Starting playout waits for the worker thread of the factory's device; it
// must never do so under the playout lock, which factories take as they come
// and go.
TEST(PlayoutMixerSources, PlayoutControlAndFactoriesComingAndGoingDoNotDeadlock) {
  std::atomic<bool> stop{false};
  auto control = std::async(std::launch::async, [&] {
    // Lives in the same lambda as the loop. Each round removes the source it added, so no source
    // is left pointing at the counter when the lambda returns.
    int dummy = 0;
    while (!stop) {
      ensure_mixer_playout();
      add_mixer_source(std::make_unique<FixedAnswer>(9100, 1, &dummy));
      remove_mixer_source(9100);
    }
  });
  auto churn = std::async(std::launch::async, [] {
    for (int i = 0; i < 5; ++i) PeerConnectionFactory::create(false, false);
  });
  // The waits are bounded, so a deadlock is reported as a failed check. The control loop is
  // stopped only after the factories are done, so the two overlap for the whole churn.
  EXPECT_EQ(churn.wait_for(60s), std::future_status::ready);
  stop = true;
  EXPECT_EQ(control.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace kest::rtc::bridge
