// Against the real sound server of the test run (scripts/lib/services.sh):
// null sink "kest_null_sink", null source "kest_null_source".
#include "engine/audio/pulse/pulse_audio_device_module.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/private_sound_devices.hpp"
#include "engine/audio/private_sound_server.hpp"
#include "engine/audio/pulse_recorder.hpp"
#include "engine/logging.hpp"
#include "engine/audio/tone.hpp"

namespace kest::engine {
namespace {

using namespace std::chrono_literals;

// Plays the part of the audio engine on both sides of the module: it counts blocks each way, keeps
// the peak of the recorded sound and supplies a steady tone for playout. The callbacks change its
// state under mutex_, and a test that reads the fields directly has to hold that mutex too, since
// blocks may still be arriving.
class FakeTransport final : public AudioTransport {
 public:
  int32_t recorded_data_is_available(const void* audio_samples, std::size_t samples_per_channel,
                                     std::size_t bytes_per_sample, std::size_t num_channels, uint32_t sample_rate,
                                     uint32_t, int32_t, uint32_t, bool, uint32_t& new_mic_level) override {
    new_mic_level = 0;
    std::lock_guard lock(mutex_);
    ++recorded_blocks;
    // The flag is combined with its own old value, so one block of the wrong shape leaves it false
    // for good and a single check at the end of a test covers the whole run. 480 samples at 48000
    // Hz are 10 ms.
    shapes_ok =
        shapes_ok && samples_per_channel == 480 && bytes_per_sample == 2 && num_channels == 1 && sample_rate == 48000;
    auto* samples = static_cast<const int16_t*>(audio_samples);
    // Taken as an int, -32768 has the magnitude 32768, which int16_t cannot hold. The peak is
    // never reset, so it covers all blocks since the transport was made.
    for (std::size_t i = 0; i < samples_per_channel * num_channels; ++i)
      loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
    changed_.notify_all();
    return 0;
  }

  int32_t need_more_play_data(std::size_t samples_per_channel, std::size_t, std::size_t num_channels,
                              uint32_t sample_rate, void* audio_samples, std::size_t& samples_out, int64_t*,
                              int64_t*) override {
    std::lock_guard lock(mutex_);
    ++played_blocks;
    // The channel count is left out of this check on purpose of generality: fill() writes the same
    // value to however many channels are asked for.
    shapes_ok = shapes_ok && samples_per_channel == 480 && sample_rate == 48000;
    // tone_ carries its phase from one call to the next, so consecutive blocks join without a jump
    // that would disturb the measured frequency.
    tone_.fill(static_cast<int16_t*>(audio_samples), samples_per_channel, num_channels);
    samples_out = samples_per_channel;
    changed_.notify_all();
    return 0;
  }

  // Takes a pointer to member so that one wait serves both counters. The counters are running
  // totals: a total already reached returns at once, and a caller who wants new blocks adds them
  // to a value read earlier. False means that 10 seconds passed first.
  bool wait_for_blocks(int FakeTransport::*counter, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return this->*counter >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int recorded_blocks = 0;
  int played_blocks = 0;
  int loudest = 0;
  bool shapes_ok = true;

 private:
  // One period of 1000 Hz is 48 samples, so a block of 480 holds exactly ten.
  testing::Tone tone_{1000, 48000};
};

// Two parallel lists: the position in both is the device index that the module's calls take.
struct Listed {
  std::vector<std::string> names;
  std::vector<std::string> ids;
};

Listed list(PulseAudioDeviceModule& module, bool playout) {
  Listed listed;
  const int16_t count = playout ? module.playout_devices() : module.recording_devices();
  // Both sides of the comparison are promoted to int, so a negative count gives empty lists
  // instead of a long loop.
  for (uint16_t i = 0; i < count; ++i) {
    // Zeroed afresh for each device: EXPECT_EQ does not end the loop, and a call that fails
    // without writing then adds an empty string, not the previous device's text.
    char name[kAdmMaxDeviceNameSize] = {};
    char guid[kAdmMaxGuidSize] = {};
    const int32_t answer =
        playout ? module.playout_device_name(i, name, guid) : module.recording_device_name(i, name, guid);
    EXPECT_EQ(answer, 0);
    listed.names.emplace_back(name);
    listed.ids.emplace_back(guid);
  }
  return listed;
}

// Turns a device's id into its current index. For an id that is not listed the test is marked as
// failed but goes on, and the result is the length of the list, one past the last device.
uint16_t index_of(const Listed& listed, const std::string& id) {
  auto found = std::find(listed.ids.begin(), listed.ids.end(), id);
  EXPECT_NE(found, listed.ids.end()) << id;
  return static_cast<uint16_t>(found - listed.ids.begin());
}

TEST(PulseAudioDeviceModule, ListsTheServersDevicesWithTheirNamesAsIds) {
  PulseAudioDeviceModule module;
  ASSERT_EQ(module.init(), 0) << "no sound server at PULSE_SERVER";
  EXPECT_TRUE(module.initialized());
  AudioDeviceModule::AudioLayer layer{};
  module.active_audio_layer(&layer);
  EXPECT_EQ(layer, AudioDeviceModule::AudioLayer::PulseAudio);

  auto playout = list(module, true);
  auto recording = list(module, false);
  auto sink = index_of(playout, "kest_null_sink");
  auto source = index_of(recording, "kest_null_source");
  EXPECT_FALSE(playout.names[sink].empty());
  EXPECT_FALSE(recording.names[source].empty());
  // Monitors of playout devices are not offered as microphones.
  for (auto& id : recording.ids) EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;

  EXPECT_EQ(module.set_playout_device(sink), 0);
  EXPECT_EQ(module.set_recording_device(source), 0);
}

// Gathers log text for later searching. Each line is copied into a string because a string_view
// does not own what it points to.
class LineCollector final : public LogSink {
 public:
  void on_log_message(std::string_view message, LoggingSeverity) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(message);
  }
  bool saw(std::string_view text) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(PulseAudioDeviceModule, AnIndexThatDoesNotExistSelectsNothingAndSaysSo) {
  LineCollector log;
  // Added before the module exists, so warnings from its construction and init() are collected as
  // well.
  logging::add_log_sink(&log, LoggingSeverity::Warning);
  PulseAudioDeviceModule module;
  ASSERT_EQ(module.init(), 0);
  // With n devices the valid indices run from 0 to n - 1, so the count itself is the smallest
  // index that must be refused.
  const auto count = static_cast<uint16_t>(module.playout_devices());
  // Filled beforehand to show that a refused call leaves the caller's name buffer as it was,
  // rather than clearing it.
  char name[kAdmMaxDeviceNameSize] = "untouched";
  char guid[kAdmMaxGuidSize] = "untouched";
  EXPECT_EQ(module.playout_device_name(count, name, guid), -1);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(module.set_playout_device(count), -1);
  EXPECT_EQ(module.set_recording_device(static_cast<uint16_t>(module.recording_devices())), -1);
  // The sink is a local registered by address, so it is taken out while it still exists.
  logging::remove_log_sink(&log);
  EXPECT_TRUE(log.saw("there is no playout device at index " + std::to_string(count)));
  // Matched without the number, since the recording count was passed straight to the call above
  // and not kept.
  EXPECT_TRUE(log.saw("there is no recording device at index"));
}

// A module on the sound server, its transport registered.
class PulseStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // initialised module.
    ASSERT_EQ(module.init(), 0) << "no sound server at PULSE_SERVER";
    module.register_audio_callback(&transport);
  }
  // Declared before the module and therefore destroyed after it: the module is given this object's
  // address and must not outlive it.
  FakeTransport transport;
  PulseAudioDeviceModule module;
};

TEST_F(PulseStreams, RecordsTenMillisecondBlocksFromTheNullSource) {
  ASSERT_EQ(module.set_recording_device(index_of(list(module, false), "kest_null_source")), 0);
  ASSERT_EQ(module.init_recording(), 0);
  EXPECT_TRUE(module.recording_is_initialized());
  ASSERT_EQ(module.start_recording(), 0);
  EXPECT_TRUE(module.recording());
  // Thirty blocks of 10 ms are about 300 ms of sound, far less than the 10 seconds the wait
  // allows.
  EXPECT_TRUE(transport.wait_for_blocks(&FakeTransport::recorded_blocks, 30));
  EXPECT_EQ(module.stop_recording(), 0);
  EXPECT_FALSE(module.recording());
  // Stopping also undoes init_recording(), so a further recording has to begin with
  // init_recording() again.
  EXPECT_FALSE(module.recording_is_initialized());
  std::lock_guard lock(transport.mutex_);
  EXPECT_TRUE(transport.shapes_ok);
  EXPECT_EQ(transport.loudest, 0);  // a null source records silence
}

// Into a sink of the test's own: every process that opens the computer's
// audio plays into the shared ones.
TEST_F(PulseStreams, PlaysTheTransportsToneToTheChosenSinkAndMutesIt) {
  testing::PrivateSpeaker speaker("speaker");
  ASSERT_TRUE(speaker.ok()) << "pactl could not add a sink";
  ASSERT_EQ(module.set_playout_device(index_of(list(module, true), speaker.name())), 0);
  ASSERT_EQ(module.init_playout(), 0);
  EXPECT_EQ(module.set_stereo_playout(true), -1);  // fixed while the stream is open
  ASSERT_EQ(module.start_playout(), 0);
  EXPECT_TRUE(module.playing());
  // Playout is known to be running before the recorder connects to the monitor.
  ASSERT_TRUE(transport.wait_for_blocks(&FakeTransport::played_blocks, 10));

  // 48000 frames are one second of sound; the 10 seconds only bound the wait for it.
  auto heard = testing::PulseRecorder::record(speaker.monitor(), 48000, 10s);
  // The recording may begin with silence, so measuring starts at the first sample that is not
  // zero. The assertion below also guarantees that this iterator can be dereferenced, because an
  // all-silent recording leaves a distance of 0.
  auto sound = std::find_if(heard.begin(), heard.end(), [](int16_t s) { return s != 0; });
  ASSERT_GT(heard.end() - sound, 4800) << "the monitor heard less than 100 ms of sound";
  EXPECT_NEAR(testing::measure_frequency({&*sound, static_cast<std::size_t>(heard.end() - sound)}, 1, 48000), 1000, 5);

  ASSERT_EQ(module.set_speaker_mute(true), 0);
  bool muted = false;
  EXPECT_EQ(module.speaker_mute(&muted), 0);
  EXPECT_TRUE(muted);
  // The server's own buffer still holds some sound from before the mute.
  auto after = testing::PulseRecorder::record(speaker.monitor(), 48000, 10s);
  // The recorder may return more than was asked for, hence no test for equality. The check also
  // keeps end() - 24000 inside the vector; those samples are the last half second, after the
  // buffered sound has run out.
  ASSERT_GE(after.size(), 48000u);
  EXPECT_TRUE(std::all_of(after.end() - 24000, after.end(), [](int16_t s) { return s == 0; }));

  EXPECT_EQ(module.stop_playout(), 0);
  EXPECT_FALSE(module.playing());
  std::lock_guard lock(transport.mutex_);
  EXPECT_TRUE(transport.shapes_ok);
}

// Changes the sink without stopping or initialising again. The tone must appear at the second sink
// and vanish from the first, which tells a moved stream from one that plays to both.
TEST_F(PulseStreams, ADeviceChosenWhilePlayingTakesTheStreamAtOnce) {
  testing::PrivateSpeaker first("first");
  testing::PrivateSpeaker second("second");
  ASSERT_TRUE(first.ok() && second.ok()) << "pactl could not add a sink";
  ASSERT_EQ(module.set_playout_device(index_of(list(module, true), first.name())), 0);
  ASSERT_EQ(module.init_playout(), 0);
  ASSERT_EQ(module.start_playout(), 0);
  EXPECT_NEAR(testing::listen(first.monitor(), 500ms).frequency, 1000, 5);

  // The list is read again because an index is only a position in the current list, while the
  // sink's name identifies it.
  ASSERT_EQ(module.set_playout_device(index_of(list(module, true), second.name())), 0);
  EXPECT_TRUE(module.playing());
  const auto at_second = testing::listen(second.monitor(), 1s);
  EXPECT_NEAR(at_second.frequency, 1000, 5);
  // The tone's amplitude is 8000 by default, so 1000 leaves ample room for a lower level while
  // ruling out mere silence.
  EXPECT_GT(at_second.loudest, 1000);
  // Checked after the second sink has been listened to, which gives the first one time to play out
  // what it still held.
  EXPECT_EQ(testing::listen(first.monitor(), 500ms).loudest, 0);
}

TEST_F(PulseStreams, AMicrophoneChosenWhileRecordingIsHeardAtOnce) {
  testing::PrivateMicrophone microphone("mic", 700);
  ASSERT_TRUE(microphone.ok()) << "pactl could not add a source";
  ASSERT_EQ(module.set_recording_device(index_of(list(module, false), "kest_null_source")), 0);
  ASSERT_EQ(module.init_recording(), 0);
  ASSERT_EQ(module.start_recording(), 0);
  // Silence is established first. As loudest never falls, a later value above 1000 can only come
  // from sound that arrived after the check below.
  ASSERT_TRUE(transport.wait_for_blocks(&FakeTransport::recorded_blocks, 10));
  {
    std::lock_guard lock(transport.mutex_);
    EXPECT_EQ(transport.loudest, 0);
  }
  ASSERT_EQ(module.set_recording_device(index_of(list(module, false), microphone.name())), 0);
  EXPECT_TRUE(module.recording());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls until the sound is loud enough or the time is up; both exits lead to the same final
  // check. The lock lives in an inner scope so that it is free during the sleep, when the
  // recording callback needs it, and is released before the lock after the loop is taken.
  for (;;) {
    {
      std::lock_guard lock(transport.mutex_);
      if (transport.loudest > 1000 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(transport.mutex_);
  EXPECT_GT(transport.loudest, 1000) << "the chosen microphone's tone never arrived";
}

TEST(PulseAudioDeviceModule, LevelsAreKeptWithinTheServersRange) {
  PulseAudioDeviceModule module;
  ASSERT_EQ(module.init(), 0);
  uint32_t max = 0;
  ASSERT_EQ(module.max_speaker_volume(&max), 0);
  // One step above the reported maximum is refused, not clamped. Half the maximum is accepted for
  // the microphone and must read back exactly.
  EXPECT_EQ(module.set_speaker_volume(max + 1), -1);
  EXPECT_EQ(module.set_microphone_volume(max / 2), 0);
  uint32_t level = 0;
  EXPECT_EQ(module.microphone_volume(&level), 0);
  EXPECT_EQ(level, max / 2);
}

TEST(PulseAudioDeviceModule, BuiltInProcessingIsUnavailableWithoutTheServersEchoCanceller) {
  PulseAudioDeviceModule module;
  ASSERT_EQ(module.init(), 0);
  EXPECT_FALSE(module.built_in_aec_is_available());
  EXPECT_FALSE(module.built_in_agc_is_available());
  EXPECT_FALSE(module.built_in_ns_is_available());
  EXPECT_EQ(module.enable_built_in_aec(true), -1);
  EXPECT_EQ(module.enable_built_in_agc(true), -1);
  EXPECT_EQ(module.enable_built_in_ns(true), -1);
  // Switching off something that is not available counts as success; only switching it on fails.
  EXPECT_EQ(module.enable_built_in_ns(false), 0);
}

// Keeps a running total of device changes and the ordered history of the server's losses and
// returns. Both waits share one condition variable, so each event wakes all waiters and each
// checks its own condition again.
class CountingObserver final : public AudioDeviceObserver {
 public:
  void on_devices_changed() override {
    std::lock_guard lock(mutex);
    ++changes;
    changed.notify_all();
  }
  void on_sound_server(bool available) override {
    std::lock_guard lock(mutex);
    sound_server.push_back(available);
    changed.notify_all();
  }
  bool wait_for_sound_server(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return sound_server.size() >= count; });
  }
  bool wait_for_changes(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return changes >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  std::vector<bool> sound_server;  // each loss (false) and return (true) told
};

TEST(PulseAudioDeviceModule, TellsItsObserverWhenADeviceComesAndGoes) {
  PulseAudioDeviceModule module;
  ASSERT_EQ(module.init(), 0);
  CountingObserver observer;
  // Set after init(), so the totals do not depend on what the module reports while it first
  // connects.
  module.set_observer(&observer);
  const int16_t before = module.playout_devices();
  // The process id keeps test runs that share a sound server from choosing the same sink name.
  const std::string sink = "kest_observed_sink_" + std::to_string(::getpid());
  // pactl prints the index of the module it loaded, and the unload command below needs that index
  // to remove this very sink.
  const std::string loaded = testing::pactl("load-module module-null-sink sink_name=" + sink);
  ASSERT_FALSE(loaded.empty()) << "pactl could not add a sink";
  EXPECT_TRUE(observer.wait_for_changes(1));
  EXPECT_EQ(module.playout_devices(), before + 1);
  testing::pactl("unload-module " + loaded);
  // A total since the observer was set, not two further changes.
  EXPECT_TRUE(observer.wait_for_changes(2));
  EXPECT_EQ(module.playout_devices(), before);
  // The observer was declared after the module and is destroyed before it, so the module has to
  // let go of it first.
  module.set_observer(nullptr);
}

TEST(PulseAudioDeviceModule, SoundComesBackWhenTheSoundServerReturns) {
  testing::PrivateSoundServer server;
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  {
    // Made before the module and destroyed after it, so it is in force for the module's whole
    // life.
    testing::SoundServerAddress address(server.address());
    FakeTransport transport;
    PulseAudioDeviceModule module;
    ASSERT_EQ(module.init(), 0);
    CountingObserver observer;
    module.set_observer(&observer);
    module.register_audio_callback(&transport);
    ASSERT_EQ(module.init_recording(), 0);
    ASSERT_EQ(module.start_recording(), 0);
    ASSERT_EQ(module.init_playout(), 0);
    ASSERT_EQ(module.start_playout(), 0);
    // Both directions must be running before the server is killed, or their return would prove
    // nothing.
    ASSERT_TRUE(transport.wait_for_blocks(&FakeTransport::recorded_blocks, 20));
    ASSERT_TRUE(transport.wait_for_blocks(&FakeTransport::played_blocks, 20));

    server.kill();
    EXPECT_TRUE(observer.wait_for_changes(1));  // told that the devices are gone
    // The microphone turned off and on while the server is away: the
    // stream cannot open now, and is wanted once the server is back.
    EXPECT_EQ(module.stop_recording(), 0);
    EXPECT_EQ(module.init_recording(), -1);
    // The call fails, yet it counts as a request: nothing below starts recording again, and
    // recording() is still expected to be true after the restart. Playout was never stopped and
    // has to return without any call.
    EXPECT_EQ(module.start_recording(), -1);
    int recorded = 0;
    int played = 0;
    {
      // Both totals are read under one lock, which is released before wait_for_blocks() takes it.
      // If 23 blocks had been recorded, the wait below would end at 73, after half a second of new
      // sound.
      std::lock_guard lock(transport.mutex_);
      recorded = transport.recorded_blocks;
      played = transport.played_blocks;
    }

    ASSERT_TRUE(server.start()) << "pulseaudio did not start again";
    EXPECT_TRUE(transport.wait_for_blocks(&FakeTransport::recorded_blocks, recorded + 50));
    EXPECT_TRUE(transport.wait_for_blocks(&FakeTransport::played_blocks, played + 50));
    EXPECT_TRUE(module.recording());
    EXPECT_TRUE(module.playing());
    EXPECT_TRUE(observer.wait_for_changes(2));  // and that they are back
    EXPECT_TRUE(observer.wait_for_sound_server(2));
    {
      std::lock_guard lock(observer.mutex);
      // The wait ends at two or more entries, while this comparison demands exactly one loss
      // followed by one return.
      EXPECT_EQ(observer.sound_server, (std::vector<bool>{false, true}));
    }
    // Cleared here because the observer is destroyed before the module.
    module.set_observer(nullptr);
    module.terminate();
  }
}

TEST(PulseAudioDeviceModule, WithoutASoundServerOpeningFailsAndNothingElseBreaks) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kest-no-sound-server", 1);
  // Made by the platform's factory, which must hand out a usable module even when no server
  // answers; the failure shows only in init().
  auto module = create_platform_audio_device_module();
  EXPECT_EQ(module->init(), -1);
  EXPECT_FALSE(module->initialized());
  // The count is 0 and not an error value, so a caller that loops over the devices simply finds
  // none.
  EXPECT_EQ(module->playout_devices(), 0);
  EXPECT_EQ(module->recording_devices(), 0);
  EXPECT_EQ(module->init_playout(), -1);
  EXPECT_EQ(module->start_playout(), -1);
  EXPECT_EQ(module->init_recording(), -1);
  EXPECT_EQ(module->start_recording(), -1);
  EXPECT_FALSE(module->built_in_aec_is_available());
  // Terminating succeeds even though init() never did, so cleanup needs no special case.
  EXPECT_EQ(module->terminate(), 0);
}

}  // namespace
}  // namespace kest::engine
