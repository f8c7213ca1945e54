// The platform audio layer on the test run's sound server, each test with
// sound devices of its own: remote sound heard on the chosen speaker at the
// track's volume, the chosen microphone heard by another participant and
// recording only while a microphone track sends, the device lists, and the
// errors.

// The fake server's header first: its messages name the protocol's
// namespace `livekit`, which kest::livekit would hide.
#include "fake_media_server/fake_media_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "engine/audio/private_sound_devices.hpp"
#include "livekit/media_factory.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session_fixture.hpp"
#include "rtc/audio_device_controller.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using engine::testing::hear_until;
using engine::testing::pactl;
using engine::testing::Heard;
using engine::testing::settled_recordings_from;
using engine::testing::tone_of;
using engine::testing::PrivateMicrophone;
using engine::testing::PrivateSpeaker;
using test::connect_within;
using test::EventLog;

// Waits up to 20 seconds for a sound track from this identity, passing over video tracks and other
// participants. Empty when none comes, so callers assert on the result before they listen for a
// tone.
std::optional<RemoteAudioTrack> remote_audio(const EventLog& events, const std::string& identity) {
  const auto subscribed = events.wait_for<event::TrackSubscribed>(20s, 0, [&](const event::TrackSubscribed& e) {
    return std::holds_alternative<RemoteAudioTrack>(e.track) && e.participant.identity() == identity;
  });
  if (!subscribed) return std::nullopt;
  return std::get<RemoteAudioTrack>(subscribed->track);
}

// The bot's 440 Hz tone is listened to at the speaker's monitor, first at the volume it was sent
// with, then doubled, silenced, restored, and last after the layer has closed.
TEST(PlatformAudio, ARemoteVoicePlaysOnTheChosenSpeakerAtItsVolumeUntilTheLayerCloses) {
  PrivateSpeaker speaker("speaker");
  ASSERT_TRUE(speaker.ok()) << "pactl could not add a sink";
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = false, .microphone = true});  // a 440 Hz tone
  // Kept in an optional so the test can drop the layer while the connection and the voice live on.
  std::optional<PlatformAudio> audio;
  {
    auto opened = PlatformAudio::open();
    ASSERT_TRUE(opened) << opened.error().display_text();
    audio = std::move(*opened);
  }
  // Chosen before the connection is made, so the voice has its speaker when it arrives.
  ASSERT_TRUE(audio->choose_speaker(speaker.name()));
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  const auto voice = remote_audio(events, "bot");
  ASSERT_TRUE(voice);

  // The level heard here is the measure for the doubled volume below, so the test stops if no
  // clear tone arrives.
  const auto as_sent = hear_until(speaker.monitor(), [](const Heard& h) { return tone_of(h, 440); });
  ASSERT_TRUE(tone_of(as_sent, 440)) << as_sent.frequency << " Hz, loudest " << as_sent.loudest;

  voice->set_volume(2);
  // Waits for more than 1.8 times the first level, then allows 20 percent of that level either way
  // around the double. From a first level of 1000 the wait ends above 1800, and 1800 to 2200
  // passes.
  const auto louder =
      hear_until(speaker.monitor(), [&](const Heard& h) { return h.loudest > 1.8 * as_sent.loudest; });
  EXPECT_NEAR(louder.loudest, 2.0 * as_sent.loudest, 0.2 * as_sent.loudest);
  EXPECT_NEAR(louder.frequency, 440, 5);

  voice->set_volume(0);
  EXPECT_EQ(hear_until(speaker.monitor(), [](const Heard& h) { return h.loudest == 0; }).loudest, 0);
  voice->set_volume(1);
  // The tone must be back before the layer closes, or the silence checked at the end could still
  // be that of volume 0.
  ASSERT_TRUE(tone_of(hear_until(speaker.monitor(), [](const Heard& h) { return tone_of(h, 440); }), 440));

  // The last holder lets the device go: the voice plays into the engine's
  // silent device, no longer on the speaker.
  audio.reset();
  // The count shows the device was let go; the silence after it shows the same at the speaker.
  EXPECT_EQ(media_factory()->audio_device_controller().platform_adm_ref_count(), 0);
  EXPECT_EQ(hear_until(speaker.monitor(), [](const Heard& h) { return h.loudest == 0; }).loudest, 0);
}

// The sound goes the whole way round: microphone, alice's track, media server, bob's connection,
// speaker. Only that path joins the private microphone to the private speaker in this test, so its
// 1000 Hz tone at the monitor means that every part worked.
TEST(PlatformAudio, WhatTheChosenMicrophoneHearsReachesTheOtherParticipant) {
  PrivateMicrophone microphone("mic", 1000);
  PrivateSpeaker speaker("speaker");
  ASSERT_TRUE(microphone.ok() && speaker.ok()) << "pactl could not add the devices";
  kest::test::FakeMediaServer server;
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  ASSERT_TRUE(audio->choose_microphone(microphone.name()));
  ASSERT_TRUE(audio->choose_speaker(speaker.name()));

  auto alice = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(alice);
  auto published = test::await_within(
      alice->session.publish_track(audio->microphone_track("microphone"), {.source = TrackSource::Microphone}));
  // Two layers of result: the outer one is empty when the time ran out, the inner one holds the
  // error of a publish that was refused.
  ASSERT_TRUE(published && *published) << (published ? published->error().display_text() : "timed out");

  // Bob, in the same process, plays what he receives on the same speaker.
  auto bob = connect_within(server.url(), server.token("room", "bob"));
  ASSERT_TRUE(bob);
  EventLog bobs_events(bob->events);
  // Bob has to be subscribed to alice's track before listening makes sense.
  ASSERT_TRUE(remote_audio(bobs_events, "alice"));
  const auto heard = hear_until(speaker.monitor(), [](const Heard& h) { return tone_of(h, 1000); });
  EXPECT_TRUE(tone_of(heard, 1000)) << heard.frequency << " Hz, loudest " << heard.loudest;
}

// Counts the sound server's recordings from the microphone while tracks are muted, copied and
// dropped. No session is needed, since a track counts as sending from the moment it is made.
TEST(PlatformAudio, RecordsOnlyWhileOneOfItsMicrophoneTracksSends) {
  PrivateMicrophone microphone("mic", 1000);
  ASSERT_TRUE(microphone.ok()) << "pactl could not add the microphone";
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  ASSERT_TRUE(audio->choose_microphone(microphone.name()));
  // Opening the layer plays; nothing records before a track asks.
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0);

  // Optionals, so that the steps below can drop each handle at a moment of their choosing.
  std::optional<LocalAudioTrack> first = audio->microphone_track("first");
  EXPECT_EQ(settled_recordings_from(microphone.name(), 1), 1) << "a new track sends";
  std::optional<LocalAudioTrack> second = audio->microphone_track("second");
  std::optional<LocalAudioTrack> copy;

  // One change and the number of recordings that must run after it. Two sending tracks still share
  // one recording, so the number is 0 or 1.
  struct Step {
    std::string what;
    std::function<void()> act;
    int recordings;
  };
  // The steps build on each other and must stay in this order. Muting twice has to count once: a
  // plain counter taking one off per call would fall from 1 to -1, and the next step would bring
  // it to 0 where a recording is expected. Dropping one copy changes nothing while another copy of
  // the same track still sends.
  const std::vector<Step> steps{
      {"the first muted, the second sends", [&] { first->set_sending(false); }, 1},
      {"both muted", [&] { second->set_sending(false); }, 0},
      {"the second sends again", [&] { second->set_sending(true); }, 1},
      {"the second muted twice over", [&] { second->set_sending(false), second->set_sending(false); }, 0},
      {"the second sends once", [&] { second->set_sending(true); }, 1},
      {"one copy of the second goes", [&] { copy = *second, second.reset(); }, 1},
      {"the second's last copy goes", [&] { copy.reset(); }, 0},
      {"the muted first sends", [&] { first->set_sending(true); }, 1},
      {"the first goes while it sends", [&] { first.reset(); }, 0},
      {"a track made after all went", [&] { first = audio->microphone_track("third"); }, 1},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(settled_recordings_from(microphone.name(), step.recordings), step.recordings) << step.what;
  }

  // The layer's end ends a recording that runs.
  audio = std::unexpected(Error{Error::Kind::Audio, "closed"});
  // The track named "third" is still held in first and was sending, so only the layer's end can
  // have stopped this recording.
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0);
}

TEST(PlatformAudio, ListsTheSoundServersDevicesAndChoosesThemById) {
  PrivateMicrophone microphone("listed_mic", 1000);
  PrivateSpeaker speaker("listed_speaker");
  ASSERT_TRUE(microphone.ok() && speaker.ok()) << "pactl could not add the devices";
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  const auto devices = audio->devices();

  // Takes the list by reference, so the iterator it returns belongs to devices and can be compared
  // with that list's end.
  const auto find = [](const std::vector<PlatformAudio::Device>& list, const std::string& id) {
    return std::ranges::find(list, id, &PlatformAudio::Device::id);
  };
  const auto listed_speaker = find(devices.speakers, speaker.name());
  // An assertion, because the iterator is read on the next line.
  ASSERT_NE(listed_speaker, devices.speakers.end());
  EXPECT_FALSE(listed_speaker->name.empty());
  // The null sink and null source are not made by this test; they must be listed beside its own
  // devices.
  EXPECT_NE(find(devices.speakers, "kest_null_sink"), devices.speakers.end());
  EXPECT_NE(find(devices.microphones, microphone.name()), devices.microphones.end());
  EXPECT_NE(find(devices.microphones, "kest_null_source"), devices.microphones.end());
  // A speaker's monitor is no microphone.
  EXPECT_EQ(find(devices.microphones, speaker.monitor()), devices.microphones.end());

  // By id, by position, and by a name that is nobody's id.
  const auto position = listed_speaker - devices.speakers.begin();
  EXPECT_TRUE(audio->choose_speaker(speaker.name()));
  EXPECT_TRUE(audio->choose_speaker("index:" + std::to_string(position)));
  EXPECT_TRUE(audio->choose_speaker(listed_speaker->name));
  EXPECT_TRUE(audio->choose_microphone(microphone.name()));

  // An id that must be turned down, and whether it is tried as a speaker or as a microphone.
  struct Refused {
    std::string id;
    bool speaker;
  };
  // The index equal to the list's size is the first one past the end: with three speakers, 0 to 2
  // exist and index:3 is refused. The monitor's id belongs to a real source, yet is refused as a
  // microphone just as it is left out of the list.
  for (const auto& [id, speaker_side] :
       {Refused{"", true}, Refused{"no_such_sink", true}, Refused{"index:" + std::to_string(devices.speakers.size()), true},
        Refused{"index:-1", true}, Refused{"no_such_source", false}, Refused{speaker.monitor(), false}}) {
    const auto chosen = speaker_side ? audio->choose_speaker(id) : audio->choose_microphone(id);
    ASSERT_FALSE(chosen) << id;
    EXPECT_EQ(chosen.error().kind, Error::Kind::Audio);
    // The id is repeated as it was given, so the empty one leaves the text ending in a space.
    EXPECT_EQ(chosen.error().display_text(), "the computer's audio failed: there is no " +
                                                 std::string(speaker_side ? "speaker " : "microphone ") + id);
  }
}

// Another program adds and removes speakers while the list is read: each
// listed name is the one its own device carries, never a neighbour's. The
// churned sinks are described as "<sink name>_described", so a name beside
// another device's id shows.
TEST(PlatformAudio, WhileDevicesComeAndGoEachListedNameIsItsOwnDevices) {
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  // Marks the sinks of this test, so the check below can pass over all other speakers.
  const std::string prefix = engine::testing::private_device_name("churn") + "_";
  std::atomic<bool> churned{false};
  // Runs beside the listing loop and shares only the atomic flag and the constant prefix with it.
  std::thread churn([&] {
    std::deque<std::string> modules;  // oldest first, at most four at once
    for (int i = 0; i < 60; ++i) {
      const auto name = prefix + std::to_string(i);
      // On success pactl prints the new module's number, which is what unloading needs. A sink
      // that could not be added leaves an empty string and is skipped.
      const auto module = pactl("load-module module-null-sink sink_name=" + name +
                                " sink_properties=device.description=" + name + "_described");
      if (!module.empty()) modules.push_back(module);
      // The fourth sink pushes out the oldest, so three remain after each round and devices both
      // come and go during the listings.
      if (modules.size() > 3) {
        pactl("unload-module " + modules.front());
        modules.pop_front();
      }
    }
    // Takes away the sinks that are left, so none outlives the test.
    for (const auto& module : modules) pactl("unload-module " + module);
    churned = true;
  });

  int listings = 0, checked = 0;
  std::vector<std::string> mismatched;
  // Ends the listing even if pactl hangs or is slow; the join below still waits for the thread.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!churned && std::chrono::steady_clock::now() < deadline) {
    for (const auto& speaker : audio->devices().speakers) {
      // Either side is enough to look closer: a churned sink with a neighbour's name and a
      // neighbour with a churned sink's name both count as mismatches.
      if (!speaker.id.starts_with(prefix) && !speaker.name.starts_with(prefix)) continue;
      ++checked;
      if (speaker.name != speaker.id + "_described") mismatched.push_back(speaker.id + " named " + speaker.name);
    }
    ++listings;
  }
  // Nothing between the thread's start and this join may leave the test early, as an ASSERT would:
  // destroying a thread that was not joined ends the process.
  churn.join();
  EXPECT_TRUE(churned);
  // Without at least one churned sink seen, an empty list of mismatches would prove nothing.
  EXPECT_GT(checked, 0);
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(mismatched.empty()) << mismatched.size() << " of " << checked << " listed speakers in " << listings
                                  << " listings had another's name, first: " << mismatched.front();
}

TEST(PlatformAudio, WithoutASoundServerOpeningFailsWithAnAudioError) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kest-no-sound-server", 1);
  const auto audio = PlatformAudio::open();
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().kind, Error::Kind::Audio);
  EXPECT_EQ(audio.error().display_text(), "the computer's audio failed: no sound server answers");
  // A failed opening must not leave a hold on the device behind.
  EXPECT_EQ(media_factory()->audio_device_controller().platform_adm_ref_count(), 0);
}

// The device is counted per opening, not per copy. The second opening raises the count to 2, its
// copy leaves it there, and the end of the block, where both go, brings it back to 1.
TEST(PlatformAudio, EachHandleHoldsTheDeviceUntilItsLastCopyGoes) {
  auto first = PlatformAudio::open();
  ASSERT_TRUE(first) << first.error().display_text();
  const auto devices = media_factory()->audio_device_controller();
  EXPECT_EQ(devices.platform_adm_ref_count(), 1);
  {
    auto second = PlatformAudio::open();
    ASSERT_TRUE(second);
    const auto copy = *second;
    EXPECT_EQ(devices.platform_adm_ref_count(), 2);
  }
  EXPECT_EQ(devices.platform_adm_ref_count(), 1);
}

}  // namespace
}  // namespace kest::livekit
