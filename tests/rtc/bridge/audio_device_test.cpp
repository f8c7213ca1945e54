// The audio device controller, proxy and playout mixer against the real
// sound server of the test run (scripts/lib/services.sh): null sinks
// "kest_null_sink" and "kest_null_sink_2", null sources "kest_null_source"
// and "kest_null_source_2". Tests that listen to a sink or take a device
// away make a private one, so that parallel tests cannot disturb them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "bridge_peers.hpp"
#include "engine/audio/audio_peers.hpp"
#include "engine/audio/pulse_recorder.hpp"
#include "engine/audio/tone.hpp"
#include "rtc/log_capture.hpp"
#include "rtc/bridge/audio_device_controller.hpp"
#include "rtc/bridge/audio_mixer.hpp"

namespace kest::rtc::bridge::testing {
namespace {

using engine::testing::measure_frequency;
using engine::testing::pactl;
using engine::testing::PulseRecorder;

// A playout source of the program's own: a steady stereo tone.
class ToneMixerSource final : public AudioMixerSourceWrapper {
 public:
  ToneMixerSource(std::int32_t ssrc, double frequency) : ssrc_(ssrc), frequency_(frequency) {}
  // One call yields 10 ms of interleaved stereo: at 48000 Hz that is 480 samples per channel and
  // 960 in the vector.
  std::int32_t get_audio_frame_with_info(std::int32_t rate, engine::AudioFrame& frame) override {
    // The generator is kept between calls and rebuilt only when another rate is asked for. rate_
    // is assigned inside the argument, so it always matches the tone that was built; its start
    // value 0 and the empty tone_ make the first call build one.
    if (!tone_ || rate_ != rate) tone_.emplace(frequency_, rate_ = rate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate / 100) * 2);
    tone_->fill(samples.data(), samples.size() / 2, 2);
    update_audio_frame(frame, 0, samples, samples.size() / 2, rate, 2);
    return 0;
  }
  std::int32_t ssrc() const override { return ssrc_; }
  std::int32_t preferred_sample_rate() const override { return 48000; }

 private:
  std::int32_t ssrc_;
  double frequency_;
  std::int32_t rate_ = 0;
  std::optional<engine::testing::Tone> tone_;
};

// A null sink or source of this test alone, gone with the object (or earlier, by take_away).
class PrivateDevice {
 public:
  // The process id in the name keeps two test processes on one sound server apart; within a
  // process each purpose must differ. For kind "sink" the command becomes "load-module
  // module-null-sink sink_name=kest_opus_sink_<pid>". What pactl answers is kept for unloading,
  // and an empty answer counts as not loaded.
  PrivateDevice(const std::string& kind, const std::string& purpose)
      : name("kest_" + purpose + "_" + std::to_string(::getpid())) {
    module_ = pactl("load-module module-null-" + kind + " " + kind + "_name=" + name);
  }
  ~PrivateDevice() { take_away(); }
  bool loaded() const { return !module_.empty(); }
  // Clearing module_ makes a second call do nothing, so the destructor may follow an explicit
  // take_away.
  void take_away() {
    if (!module_.empty()) pactl("unload-module " + module_);
    module_.clear();
  }

  const std::string name;

 private:
  std::string module_;
};

// The tone's frequency on a sink's monitor over about half a second; 0 for silence.
double heard_on(const std::string& sink) {
  // A sink's ".monitor" source carries what is played into that sink; 24000 mono samples at 48000
  // Hz make the half second.
  auto samples = PulseRecorder::record(sink + ".monitor", 24000, 3s);
  // The projection compares by magnitude but the result is the sample itself, sign included, hence
  // the second abs below. Widening to int first keeps -32768 representable when negated.
  const auto loudest = std::ranges::max(samples, {}, [](std::int16_t s) { return std::abs(int(s)); });
  // A peak below 500 of 32767 counts as silence, so faint noise is not measured as a tone.
  if (samples.empty() || std::abs(int(loudest)) < 500) return 0;
  return measure_frequency(samples, 1, 48000);
}

// The index is a position in the current list, so it holds only until a device is added or
// removed.
std::optional<std::uint16_t> playout_index(const AudioDeviceController& controller, const std::string& id) {
  for (std::uint16_t i = 0; i < static_cast<std::uint16_t>(controller.playout_devices()); ++i)
    if (controller.playout_device_id(i) == id) return i;
  return std::nullopt;
}

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = loopback_factory();
    controller = factory->audio_device_controller();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use the controller
    // without checking it again.
    ASSERT_NE(controller, nullptr);
  }

  std::shared_ptr<PeerConnectionFactory> factory;
  std::shared_ptr<AudioDeviceController> controller;
};

TEST_F(AudioDeviceTest, BeforeTheFirstAcquireNoRealDeviceAnswers) {
  EXPECT_EQ(controller->playout_devices(), 0);
  EXPECT_EQ(controller->recording_devices(), 0);
  EXPECT_EQ(controller->playout_device_name(0), "");
  // An index without a device still gets an id, built from the number, while its name is empty.
  EXPECT_EQ(controller->playout_device_id(2), "index:2");
  EXPECT_FALSE(controller->set_playout_device_by_id("kest_null_sink"));
  EXPECT_FALSE(controller->set_recording_device_by_id("index:0"));
  // With nothing acquired a bare index is accepted although the device count is 0; once the real
  // device is acquired, an index equal to the count is refused, as the next test checks.
  EXPECT_TRUE(controller->set_playout_device(1));
  EXPECT_FALSE(controller->builtin_aec_available());
  EXPECT_FALSE(controller->enable_builtin_aec(true));
  // Starting without initialising reports success but leaves recording uninitialised.
  EXPECT_TRUE(controller->start_recording());
  EXPECT_FALSE(controller->recording_is_initialised());
  EXPECT_EQ(controller->platform_adm_ref_count(), 0);
}

TEST_F(AudioDeviceTest, DevicesAreChosenByIndexAndById) {
  // Acquiring comes first because the device list is empty until then.
  ASSERT_TRUE(controller->acquire_platform_adm());
  const auto first = playout_index(*controller, "kest_null_sink");
  const auto second = playout_index(*controller, "kest_null_sink_2");
  ASSERT_TRUE(first && second) << "the test run's null sinks are missing";
  EXPECT_FALSE(controller->playout_device_name(*second).empty());
  const auto count = controller->playout_devices();

  struct Case {
    std::string id;
    bool chosen;
  };
  // The "index:" form needs a whole number inside the list. With 4 devices "index:4" is one past
  // the last; a sign, trailing letters, missing digits and a number beyond 32 bits are all
  // refused.
  const Case cases[] = {
      {"kest_null_sink_2", true},
      {"index:" + std::to_string(*first), true},
      {"index:" + std::to_string(count), false},
      {"index:-1", false},
      {"index:1x", false},
      {"index:", false},
      {"index:99999999999", false},
      {"", false},
      {"kest_no_such_sink", false},
  };
  for (const auto& c : cases) EXPECT_EQ(controller->set_playout_device_by_id(c.id), c.chosen) << c.id;
  EXPECT_FALSE(controller->set_playout_device(static_cast<std::uint16_t>(count)));
  EXPECT_TRUE(controller->set_recording_device_by_id("kest_null_source_2"));

  // The choice is audible: the tone plays on the sink chosen by id.
  add_mixer_source(std::make_unique<ToneMixerSource>(7101, 660));
  controller->set_playout_enabled(true);
  // The last accepted choice in the table was the index of the first sink, so the second one has
  // to be chosen again before listening to it.
  ASSERT_TRUE(controller->set_playout_device_by_id("kest_null_sink_2"));
  ASSERT_TRUE(controller->init_playout());
  ASSERT_TRUE(controller->start_playout());
  EXPECT_NEAR(heard_on("kest_null_sink_2"), 660, 10);
  controller->stop_playout();
  // The source was handed over with add_mixer_source, so it is taken out by its ssrc, the 7101
  // given at construction.
  remove_mixer_source(7101);
  controller->release_platform_adm();
}

TEST_F(AudioDeviceTest, AcquireAndReleaseMovePlayoutBetweenTheSyntheticAndTheRealDevice) {
  auto& log = test::LogCapture::fresh();
  PrivateDevice sink("sink", "acquired_sink");
  ASSERT_TRUE(sink.loaded());
  add_mixer_source(std::make_unique<ToneMixerSource>(7102, 440));
  ensure_mixer_playout();
  controller->set_playout_enabled(true);

  ASSERT_TRUE(controller->acquire_platform_adm());
  // The sink is chosen only in this first round. The second acquire below makes no choice, so
  // hearing 440 Hz there shows that the choice outlives a release.
  ASSERT_TRUE(controller->set_playout_device_by_id(sink.name));
  controller->release_platform_adm();
  EXPECT_EQ(heard_on(sink.name), 0) << "released: the synthetic device plays";

  ASSERT_TRUE(controller->acquire_platform_adm());
  EXPECT_EQ(controller->platform_adm_ref_count(), 1);
  EXPECT_NEAR(heard_on(sink.name), 440, 10);

  controller->release_platform_adm();
  EXPECT_EQ(heard_on(sink.name), 0);
  // One release more than there were acquires: the count must stay at 0 instead of going negative,
  // and a warning is logged.
  controller->release_platform_adm();
  EXPECT_EQ(controller->platform_adm_ref_count(), 0);
  const auto warnings = log.engine_lines(kest::log::Level::Warn);
  EXPECT_NE(std::ranges::find(warnings, "AdmProxy::ReleasePlatformAdm() called with ref_count=0"), warnings.end());
  remove_mixer_source(7102);
}

TEST_F(AudioDeviceTest, OpusFromAPeerPlaysThroughThePlayoutMixer) {
  PrivateDevice sink("sink", "opus_sink");
  ASSERT_TRUE(sink.loaded());
  controller->set_playout_enabled(true);
  ASSERT_TRUE(controller->acquire_platform_adm());
  ASSERT_TRUE(controller->set_playout_device_by_id(sink.name));

  BridgePeer a(*factory), b(*factory);
  // Both directions are linked before negotiating, because a peer without a remote drops the
  // candidates it gathers.
  a.connect_to(&b);
  b.connect_to(&a);
  auto tone = std::make_shared<engine::testing::ToneSource>(330);
  ASSERT_TRUE(a.pc->add_transceiver(factory->create_audio_track("microphone", tone), {1, {"microphone"}, {}}));
  // negotiate returns the failing step as text, so an empty result means success.
  ASSERT_FALSE(negotiate(a, b));
  ensure_mixer_playout();
  // 330 Hz differs from the tones of the other tests here (440 and 660), so only the peer's track
  // can satisfy this check.
  EXPECT_NEAR(heard_on(sink.name), 330, 10);
  controller->release_platform_adm();
}

TEST_F(AudioDeviceTest, ARecordingDeviceThatDisappearsIsReported) {
  auto& log = test::LogCapture::fresh();
  PrivateDevice source("source", "vanishing_source");
  ASSERT_TRUE(source.loaded());
  controller->set_recording_enabled(true);
  ASSERT_TRUE(controller->acquire_platform_adm());
  ASSERT_TRUE(controller->set_recording_device_by_id(source.name));
  auto track = factory->create_device_audio_track("microphone");
  ASSERT_NE(track, nullptr);
  engine::testing::AudioCollector recorded;
  track->engine_audio_track()->add_sink(&recorded);
  ASSERT_TRUE(controller->init_recording());
  ASSERT_TRUE(controller->start_recording());
  // Sound has to be flowing before the device goes, otherwise its loss would not interrupt
  // anything.
  ASSERT_TRUE(recorded.wait_seconds(0.2));

  source.take_away();
  // The server moves the recording to its default source, or ends it when
  // there is none; either way the log says so and sound goes on arriving.
  Waiter waited;
  const bool reported = waited.wait_for(
      [&] {
        for (auto level : {kest::log::Level::Warn, kest::log::Level::Error})
          for (const auto& line : log.engine_lines(level))
            if (line.starts_with("PulseAudio: the recording")) return true;
        return false;
      },
      10s);
  EXPECT_TRUE(reported);
  const auto before = recorded.heard.size();
  // The count is taken after the report, so samples from before the loss cannot satisfy the wait;
  // more than 4800 new ones must arrive.
  EXPECT_TRUE(recorded.waiter.wait_for([&] { return recorded.heard.size() > before + 4800; }, 10s));
  // The collector is a local passed by address, so it must be detached before it goes out of
  // scope.
  track->engine_audio_track()->remove_sink(&recorded);
  EXPECT_TRUE(controller->stop_recording());
  controller->release_platform_adm();
}

// Another program adds and removes devices while one is chosen by id: what
// is chosen is the device asked for, or nothing (not found) when it went
// meanwhile, never the one that took its place in the list; a device there
// all along is always found. Asked for in turn: the sink that goes next and
// the one after it, with sinks that go before them and sinks that follow.
TEST_F(AudioDeviceTest, ChoosingByIdWhileDevicesComeAndGoTakesTheOneAskedForOrNone) {
  auto& log = test::LogCapture::fresh();
  ASSERT_TRUE(controller->acquire_platform_adm());
  std::mutex mutex;
  std::deque<std::pair<std::string, std::string>> present;  // sink name and module, oldest first
  std::atomic<bool> churned{false};
  // The thread uses locals by reference and must be joined before they die. Between here and the
  // join only non-fatal checks may stand: an ASSERT would return early and destroy a joinable
  // thread, which terminates the program.
  std::thread churn([&] {
    const std::string prefix = "kest_churn_" + std::to_string(::getpid()) + "_";
    auto unload_oldest = [&] {
      std::string module;
      {
        // The entry leaves the list before its sink is unloaded, and is added only after loading.
        // A name in the list therefore means that the sink exists, which is_present relies on.
        // pactl runs outside the lock, so the choosing thread is not held up by it.
        std::lock_guard lock(mutex);
        module = present.front().second;
        present.pop_front();
      }
      pactl("unload-module " + module);
    };
    for (int i = 0; i < 80; ++i) {
      const auto name = prefix + std::to_string(i);
      const auto module = pactl("load-module module-null-sink sink_name=" + name);
      std::unique_lock lock(mutex);
      if (!module.empty()) present.emplace_back(name, module);
      // When every load succeeds, rounds 0 to 2 fill the list to 3 entries; from round 3 on each
      // adds a fourth and unloads the oldest.
      const bool full = present.size() > 3;
      lock.unlock();
      if (full) unload_oldest();
    }
    while (!present.empty()) unload_oldest();
    churned = true;
  });

  auto is_present = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(present, [&](const auto& p) { return p.first == name; });
  };
  int chosen = 0, gone = 0;
  std::vector<std::string> wrong, missed;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (std::size_t turn = 0; !churned && std::chrono::steady_clock::now() < deadline; ++turn) {
    std::string asked;
    {
      std::lock_guard lock(mutex);
      // Even turns ask for the entry that is unloaded next, odd turns for the one behind it; both
      // positions need at least two entries.
      if (present.size() > 1) asked = present[turn % 2].first;
    }
    if (asked.empty()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Remembering how many lines there were limits the check below to those logged since this
    // choice began.
    const auto before = log.engine_lines(kest::log::Level::Info).size();
    const bool ok = controller->set_playout_device_by_id(asked);
    // Asked after the choice, not before: names are never reused, so a sink still listed now was
    // there during the whole call, and not finding it is an error.
    const bool stayed = is_present(asked);
    const auto lines = log.engine_lines(kest::log::Level::Info);
    // Including " selected" in the comparison keeps a name ending in _1 from matching one ending
    // in _12.
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(before); line != lines.end(); ++line)
      if (line->starts_with("PulseAudio: playout device ") &&
          !line->starts_with("PulseAudio: playout device " + asked + " selected"))
        wrong.push_back(asked + " -> " + *line);
    if (!ok && stayed) missed.push_back(asked);
    // gone counts every refusal, including those also noted in missed.
    ++(ok ? chosen : gone);
  }
  churn.join();
  EXPECT_TRUE(churned);
  // Without a single successful choice the checks on wrong devices would pass without having
  // tested anything.
  EXPECT_GT(chosen, 0);
  // gtest evaluates the streamed message only on failure, so front() is not reached while the
  // vector is empty.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << chosen << " choices took another device, first: "
                             << wrong.front();
  EXPECT_TRUE(missed.empty()) << missed.size() << " devices there all along were not found, first: "
                              << missed.front();
  std::printf("choices: %d of the asked device, %d not found (gone meanwhile)\n", chosen, gone);
  controller->release_platform_adm();
}

}  // namespace
}  // namespace kest::rtc::bridge::testing
