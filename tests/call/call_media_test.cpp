// A joined call's media end to end, on the LiveKit client against the fake
// media server: what the call receives from bots into its feeds, which
// cameras it asks for, data both ways, and the user's microphone as the
// server records it and another participant hears it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

// Before Qt, which defines "slots".
#include "fake_media_server/fake_media_server.hpp"

#include "call/joined_call.hpp"
#include "call/log_lines.hpp"
#include "call/media/camera.hpp"
#include "call/media/engine_media_host.hpp"
#include "call/process_watch.hpp"
#include "engine/audio/private_sound_devices.hpp"
#include "engine/audio/private_sound_server.hpp"

namespace kest::call {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::join_now;
using testing::next_of;
using testing::run;

// Runs joined calls against a fake media server and compares both ends: what the call reports
// through its feeds, participants and events, and what the server recorded of requests, tracks and
// packets. The fixture holds one server per test and helpers that look a track up by identity and
// source on either side. Results arrive asynchronously, so the tests poll until a state is reached
// and then check its details. Sound tests add devices or a sound server of their own and listen to
// what is really played. Joined calls are left explicitly at the end of a test.
struct Colour {
  int red, green, blue;
};

// The colour at a quarter of a feed's picture across and down, read back
// from B,G,R,A.
std::optional<Colour> colour_of(const VideoFeed& feed) {
  // Holds on to one picture, so that the size and the bytes read below belong together even if the
  // feed moves on.
  const auto picture = feed.picture();
  if (!picture) return std::nullopt;
  // Four bytes per pixel and rows without gaps. For 960x540 the pixel is row 135, column 240: (135
  // * 960 + 240) * 4 = byte 519360. The braces widen the row to size_t before it is multiplied.
  const std::uint8_t* p = &picture->bgra[(std::size_t{picture->height / 4} * picture->width + picture->width / 4) * 4];
  return Colour{p[2], p[1], p[0]};
}

// Lossy video over the server, through two colour conversions: within a
// tenth of each channel's range.
::testing::AssertionResult near(const std::optional<Colour>& seen, std::uint32_t rgb) {
  // A feed without a picture yet becomes a readable failure instead of a read of an empty
  // optional.
  if (!seen) return ::testing::AssertionFailure() << "no picture";
  // Splits 0xRRGGBB into channels: 0xE02020 gives 224, 32, 32.
  const Colour wanted{int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  // 25 of 255 is about a tenth. For a wanted 224 the values 199 to 249 pass.
  if (std::abs(seen->red - wanted.red) <= 25 && std::abs(seen->green - wanted.green) <= 25 &&
      std::abs(seen->blue - wanted.blue) <= 25)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "saw " << seen->red << "," << seen->green << "," << seen->blue;
}

// GoogleTest builds a new fixture for each test, so rooms, bots and records never carry over from
// one test to the next, even though they all use the room name "room".
class CallMediaTest : public ::testing::Test {
 protected:
  // A failed join is recorded as a failure but does not stop the test: the caller gets an empty
  // Joined and must check its call before using it.
  Joined join(const std::string& identity, std::optional<MediaSources> sources = std::nullopt) {
    auto joined = join_now(server.url(), server.token("room", identity), std::move(sources));
    if (!joined) ADD_FAILURE() << joined.error();
    return joined ? std::move(*joined) : Joined{};
  }

  // The SID of `identity`'s track of `source` as `call` sees it.
  static std::optional<std::string> remote_sid(const Call& call, const std::string& identity, TrackSource source) {
    for (const auto& participant : call.remote_participants()) {
      // Identities select the participant; the first publication with the right source wins. A
      // participant or track not yet known gives nullopt, which lets callers poll.
      if (participant.identity != identity) continue;
      for (const auto& publication : participant.publications)
        if (publication.source == source) return publication.sid;
    }
    return std::nullopt;
  }

  // The feed of `identity`'s track of `source` once it holds `pictures`.
  static std::shared_ptr<VideoFeed> feed_with(const Call& call, const std::string& identity, TrackSource source,
                                              std::uint64_t pictures = 3) {
    std::shared_ptr<VideoFeed> feed;
    eventually(
        [&] {
          // Looked up afresh on every try, because the participant, the track and its feed may
          // each appear later than the one before.
          const auto sid = remote_sid(call, identity, source);
          feed = sid ? call.video_feed(*sid) : nullptr;
          return feed && feed->count() >= pictures;
        },
        30s);
    // The outcome of the wait is not used, so the condition is tested again here; a feed with too
    // few pictures counts as none.
    return feed && feed->count() >= pictures ? feed : nullptr;
  }

  // The server's view of a track, the counterpart of remote_sid. It gives a snapshot: a later mute
  // or new SID shows only when it is called again.
  std::optional<test::TrackState> server_track(const std::string& identity, ::livekit::TrackSource source) const {
    for (const auto& track : server.tracks("room"))
      if (track.identity == identity && track.source == source) return track;
    return std::nullopt;
  }

  // The predicate also gets nullopt while the server has no such track, so a test can wait for a
  // track to vanish as well as to appear. Predicates must check for that before reading it.
  bool server_track_becomes(const std::string& identity, ::livekit::TrackSource source,
                            const std::function<bool(const std::optional<test::TrackState>&)>& ready) const {
    return eventually([&] { return ready(server_track(identity, source)); }, 30s);
  }

  // The names and sources of the tracks `identity` asked the server to take.
  std::vector<std::pair<std::string, ::livekit::TrackSource>> added_tracks(const std::string& identity) const {
    std::vector<std::pair<std::string, ::livekit::TrackSource>> added;
    // Kept in a local, since the iterator and the requests read below point into it.
    const auto records = server.records();
    if (auto found = records.find(identity); found != records.end())
      for (const auto& request : found->second.requests)
        if (request.has_add_track()) added.emplace_back(request.add_track().name(), request.add_track().source());
    return added;
  }

  // Does nothing for the empty Joined of a failed join.
  static void leave(Joined& joined) {
    if (joined.call) run(joined.call->leave());
  }

  test::FakeMediaServer server;
};

// Written as 0xRRGGBB, the layout that near() takes apart.
constexpr std::uint32_t red = 0xE02020;
constexpr std::uint32_t blue = 0x2060C0;

TEST_F(CallMediaTest, ARemoteCameraFillsItsFeedAtTheCameraWidth) {
  // Taken before the join, because the subscription may be logged as soon as alice is in the room.
  auto& log = testing::LogLines::fresh();
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red, .camera_size = {1280, 720, 30}});
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  const auto feed = feed_with(*alice.call, "bot", TrackSource::Camera);
  ASSERT_TRUE(feed);
  // The bot sends 1280x720 and the feed holds three quarters of it each way: 1280 * 3/4 = 960 and
  // 720 * 3/4 = 540, so the shape is kept.
  EXPECT_EQ(feed->picture()->width, 960u);
  EXPECT_EQ(feed->picture()->height, 540u);
  EXPECT_TRUE(near(colour_of(*feed), red));
  const auto sid = *remote_sid(*alice.call, "bot", TrackSource::Camera);
  EXPECT_EQ(log.count("INFO video " + sid + " of bot: subscribed"), 1u);
  // The log gives the size as received, not the reduced size held by the feed. A count of 1 also
  // rules out a line repeated for later pictures.
  EXPECT_EQ(log.count("INFO video " + sid + ": first picture, 1280x720"), 1u);
  leave(alice);
}

TEST_F(CallMediaTest, AParticipantsNameArrivesCutAndWithoutDirectionControls) {
  server.add_bot("room", {.identity = "eve", .name = "\u202E" "evE" + std::string(100'000, 'x'), .camera = false});
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  std::string name;
  ASSERT_TRUE(eventually([&] {
    for (const auto& participant : alice.call->remote_participants())
      if (participant.identity == "eve") name = participant.name;
    return !name.empty();
  }));
  // The cut leaves 256 characters: 3 of "evE" and 253 of the x's. The direction control at the
  // front is gone and takes no place in that count.
  EXPECT_EQ(name, "evE" + std::string(253, 'x'));
  leave(alice);
}

TEST_F(CallMediaTest, EachVideoCarriesThePictureSizeItsPublisherAnnounced) {
  server.add_bot("room", {.identity = "sue",
                          .microphone = true,
                          .screen_share = true,
                          .camera_size = {480, 270, 15},
                          .screen_size = {1920, 1080, 15}});
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  std::map<TrackSource, std::pair<std::uint32_t, std::uint32_t>> sizes;
  ASSERT_TRUE(eventually([&] {
    // Rebuilt on every try, so the map holds what the call lists now and nothing from an earlier
    // look.
    sizes.clear();
    for (const auto& participant : alice.call->remote_participants())
      for (const auto& publication : participant.publications)
        sizes[publication.source] = {publication.width, publication.height};
    // Three sources are expected though the bot's camera is not switched on above: it is on unless
    // a test turns it off.
    return sizes.size() == 3;
  }));
  EXPECT_EQ(sizes[TrackSource::Camera], std::pair(480u, 270u));
  EXPECT_EQ(sizes[TrackSource::ScreenShare], std::pair(1920u, 1080u));
  // Sound has no picture, and its publication says so with zeros instead of leaving out the size.
  EXPECT_EQ(sizes[TrackSource::Microphone], std::pair(0u, 0u));
  leave(alice);
}

TEST_F(CallMediaTest, RequestVideosAsksForExactlyTheWantedCamerasAndLeavesScreensAlone) {
  server.add_bot("room", {.identity = "ann", .camera = true, .colour = red});
  server.add_bot("room", {.identity = "ben", .camera = true, .colour = blue});
  server.add_bot("room", {.identity = "sue", .camera = false, .screen_share = true});
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  const auto& call = *alice.call;
  // A picture from each video proves that it is subscribed and flowing before the request.
  // Otherwise the requests recorded below could mix with subscriptions still being set up.
  ASSERT_TRUE(feed_with(call, "ann", TrackSource::Camera, 1));
  ASSERT_TRUE(feed_with(call, "ben", TrackSource::Camera, 1));
  ASSERT_TRUE(feed_with(call, "sue", TrackSource::ScreenShare, 1));
  const auto ann = *remote_sid(call, "ann", TrackSource::Camera);
  const auto ben = *remote_sid(call, "ben", TrackSource::Camera);
  const auto sue = *remote_sid(call, "sue", TrackSource::ScreenShare);

  // Names ann alone. Ben is dropped by being left out, and sue's screen must stay although she is
  // not named either.
  alice.call->request_videos({{"ann", true}});
  // Every request names one track: what was asked of each, in order.
  std::map<std::string, std::vector<std::string>> asked;
  ASSERT_TRUE(eventually([&] {
    // The records are the whole history since the join, so the lists start empty on every try;
    // otherwise the same requests would be counted again.
    asked.clear();
    const auto records = server.records();
    for (const auto& request : records.at("alice").requests) {
      if (request.has_subscription())
        for (const auto& sid : request.subscription().track_sids())
          asked[sid].push_back(request.subscription().subscribe() ? "subscribe" : "unsubscribe");
      if (request.has_track_setting())
        for (const auto& sid : request.track_setting().track_sids())
          asked[sid].push_back("quality " + std::to_string(request.track_setting().quality()));
    }
    // Waits for both cameras' two requests. Sue's list is not waited for, as nothing new should
    // reach it.
    return asked[ben].size() >= 2 && asked[ann].size() >= 2;
  }));
  // Compared whole and in order, so an extra, missing or swapped request fails.
  EXPECT_EQ(asked[ann], (std::vector<std::string>{"subscribe", "quality 2"}));
  EXPECT_EQ(asked[ben], (std::vector<std::string>{"unsubscribe", "quality 0"}));
  // The screen share's only request is its picture quality at subscription.
  EXPECT_EQ(asked[sue], (std::vector<std::string>{"quality 2"}));

  // The feed is let go some time after the request, so this polls. By then ann's and sue's feeds
  // must still be there.
  EXPECT_TRUE(eventually([&] { return call.video_feed(ben) == nullptr; }));
  EXPECT_TRUE(call.video_feed(ann));
  EXPECT_TRUE(call.video_feed(sue));
  leave(alice);
}

TEST_F(CallMediaTest, DataGoesOutAsSentAndComesInWithItsSender) {
  auto alice = join("alice");
  auto bob = join("bob");
  ASSERT_TRUE(alice.call && bob.call);

  // Unreliable packets may be lost while the channels open: sent until one
  // reaches bob.
  std::optional<CallEvent::Data> received;
  // At most 25 tries of 300 ms, about 7.5 s, ending at the first packet that reaches bob.
  for (int attempt = 0; attempt < 25 && !received; ++attempt) {
    // GCC 12 frees a braced temporary handed to a coroutine twice.
    Json reaction = Json::object();
    reaction["emoji"] = "tada";
    // The coroutine is held in a named variable and then moved into run, with the value moved in
    // from a named object as well.
    auto sending = alice.call->send_data("reaction", std::move(reaction), false);
    run(std::move(sending));
    received = next_of<CallEvent::Data>(bob.events, 300ms);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->topic, "reaction");
  EXPECT_EQ(received->value.dump(), R"({"emoji":"tada"})");
  EXPECT_EQ(received->sender, "alice");
  // Holds every attempt that reached the server, perhaps more than one, so the loop below checks
  // them all.
  const auto packets = server.records()["alice"].data;
  ASSERT_FALSE(packets.empty());
  for (const auto& packet : packets) {
    EXPECT_EQ(packet.user().payload(), R"({"emoji":"tada"})");
    EXPECT_EQ(packet.user().topic(), "reaction");
    EXPECT_EQ(packet.kind(), ::livekit::DataPacket::LOSSY);
    // No destinations, neither in the user packet nor around it: the data goes to the whole room,
    // not to chosen participants.
    EXPECT_TRUE(packet.user().destination_identities().empty());
    EXPECT_TRUE(packet.destination_identities().empty());
  }

  // On "kest" only the server itself speaks as the server.
  Json ended = Json::object();
  ended["type"] = "ended";
  // Sent once, as a reliable packet needs no repeating. It looks like a message of the server's,
  // with the server's topic and a type.
  auto from_alice = alice.call->send_data("kest", std::move(ended), true);
  run(std::move(from_alice));
  const auto relayed = next_of<CallEvent::Data>(bob.events);
  ASSERT_TRUE(relayed);
  // It reaches bob as plain data under alice's name, so a participant cannot end the meeting for
  // others by copying the server's message.
  EXPECT_EQ(relayed->topic, "kest");
  EXPECT_EQ(relayed->sender, "alice");
  // The same topic sent by the server itself is parsed into a typed message and arrives as a
  // different kind of event.
  server.send_data("room", {.payload = R"({"type":"host","identity":"bob","name":"Bob"})", .topic = "kest"});
  const auto from_server = next_of<CallEvent::Server>(bob.events);
  ASSERT_TRUE(from_server);
  const auto* host = std::get_if<ServerMsg::Host>(&from_server->message.value);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->identity, "bob");
  EXPECT_EQ(host->name, "Bob");
  leave(alice);
  leave(bob);
}

TEST_F(CallMediaTest, TheMicrophoneIsPublishedOnceThenMutedAndUnmuted) {
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  ASSERT_TRUE(alice.call->platform_audio()) << "the computer's audio did not open";
  const auto on = run(alice.call->set_microphone(true));
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(next_of<CallEvent::ParticipantsChanged>(alice.events));
  ASSERT_TRUE(alice.call->microphone());
  EXPECT_TRUE(server_track_becomes("alice", ::livekit::MICROPHONE,
                                   [](const auto& track) { return track && !track->muted; }));
  // Both ends must name the track by the same SID, or later requests about it would miss.
  EXPECT_EQ(server_track("alice", ::livekit::MICROPHONE)->sid, alice.call->microphone()->sid);

  ASSERT_TRUE(run(alice.call->set_microphone(false)));
  EXPECT_TRUE(server_track_becomes("alice", ::livekit::MICROPHONE, [](const auto& track) { return track && track->muted; }));
  // The publication stays in place while muted; only its flag changes.
  EXPECT_TRUE(alice.call->microphone()->muted);
  ASSERT_TRUE(run(alice.call->set_microphone(true)));
  EXPECT_TRUE(
      server_track_becomes("alice", ::livekit::MICROPHONE, [](const auto& track) { return track && !track->muted; }));
  // One request after on, off and on again: the second switch-on reuses the track instead of
  // publishing another.
  EXPECT_EQ(added_tracks("alice"), (std::vector<std::pair<std::string, ::livekit::TrackSource>>{
                                       {"microphone", ::livekit::MICROPHONE}}));
  leave(alice);
}

TEST_F(CallMediaTest, TheCallsAudioListsTheDevicesByPositionAndChoosesThemById) {
  engine::testing::PrivateMicrophone microphone("listed_mic", 1000);
  engine::testing::PrivateSpeaker speaker("listed_speaker");
  ASSERT_TRUE(microphone.ok() && speaker.ok()) << "pactl could not add the devices";
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  const auto audio = alice.call->platform_audio();
  ASSERT_TRUE(audio) << "the computer's audio did not open";
  using Direction = PlatformAudio::Direction;
  const auto read = [&](Direction direction) {
    std::vector<PlatformAudio::Device> devices;
    const int count = audio->device_count(direction);
    for (int i = 0; i < count; ++i)
      if (auto device = audio->device_at(direction, static_cast<std::uint16_t>(i))) devices.push_back(*device);
    // Positions run from 0 to count - 1 and each has to give a device; a gap would make the list
    // shorter than the count.
    EXPECT_EQ(devices.size(), std::size_t(count)) << "a listed position gave nothing";
    // The position just past the last one must give nothing.
    EXPECT_FALSE(audio->device_at(direction, static_cast<std::uint16_t>(count)));
    return devices;
  };
  const auto ids = [](const std::vector<PlatformAudio::Device>& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    return ids;
  };
  const auto speakers = read(Direction::Playout), microphones = read(Direction::Recording);
  // Looks for the test's own devices among the others, as the computer may have more.
  EXPECT_THAT(ids(speakers), ::testing::Contains(speaker.name()));
  EXPECT_THAT(ids(microphones), ::testing::Contains(microphone.name()));
  // A speaker's monitor can be recorded from like a microphone, but it must not be offered as one.
  EXPECT_THAT(ids(microphones), ::testing::Not(::testing::Contains(speaker.monitor())));
  for (const auto& device : speakers) EXPECT_FALSE(device.name.empty()) << device.id;

  EXPECT_TRUE(audio->select_playout_device(speaker.name()));
  EXPECT_TRUE(audio->select_recording_device(microphone.name()));
  const auto no_speaker = audio->select_playout_device("no_such_sink");
  ASSERT_FALSE(no_speaker);
  EXPECT_EQ(no_speaker.error(), "That speaker couldn't be chosen.");
  // The monitor exists as a source, yet choosing it by id is refused just like an unknown speaker,
  // so the list and the choice follow the same rule.
  const auto no_microphone = audio->select_recording_device(speaker.monitor());
  ASSERT_FALSE(no_microphone);
  EXPECT_EQ(no_microphone.error(), "That microphone couldn't be chosen.");
  leave(alice);
}

TEST_F(CallMediaTest, AMutedMicrophoneRecordsNothingAndIsHeardAgainOnceUnmuted) {
  using engine::testing::hear_until;
  using engine::testing::Heard;
  using engine::testing::settled_recordings_from;
  using engine::testing::tone_of;
  engine::testing::PrivateMicrophone microphone("mic", 1000);
  engine::testing::PrivateSpeaker speaker("speaker");
  ASSERT_TRUE(microphone.ok() && speaker.ok()) << "pactl could not add the devices";
  auto alice = join("alice");
  auto bob = join("bob");
  ASSERT_TRUE(alice.call && bob.call);
  ASSERT_TRUE(alice.call->platform_audio() && bob.call->platform_audio()) << "the computer's audio did not open";
  // One process, one sound device: Alice records from the microphone and Bob
  // plays what he receives on the speaker.
  ASSERT_TRUE(alice.call->platform_audio()->select_recording_device(microphone.name()));
  ASSERT_TRUE(bob.call->platform_audio()->select_playout_device(speaker.name()));
  // Joining alone must not open the microphone.
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0) << "recording before the microphone is on";

  // Quiet is judged by level and voice by the 1000 Hz tone the private microphone plays, so noise
  // from elsewhere does not pass for alice.
  const auto quiet = [](const Heard& h) { return h.loudest < 100; };
  const auto voice = [](const Heard& h) { return tone_of(h, 1000); };
  ASSERT_TRUE(run(alice.call->set_microphone(true)));
  EXPECT_EQ(settled_recordings_from(microphone.name(), 1), 1);
  const auto on = hear_until(speaker.monitor(), voice);
  EXPECT_TRUE(voice(on)) << on.frequency << " Hz, loudest " << on.loudest;

  ASSERT_TRUE(run(alice.call->set_microphone(false)));
  // Muting must end the recording itself. Silence at bob's end would not prove that, which is why
  // the streams are counted as well as the sound heard.
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0) << "a muted microphone records";
  const auto muted = hear_until(speaker.monitor(), quiet);
  EXPECT_TRUE(quiet(muted)) << muted.frequency << " Hz, loudest " << muted.loudest;

  ASSERT_TRUE(run(alice.call->set_microphone(true)));
  // Exactly one again: unmuting has to start a recording without leaving a second one beside it.
  EXPECT_EQ(settled_recordings_from(microphone.name(), 1), 1);
  const auto again = hear_until(speaker.monitor(), voice);
  EXPECT_TRUE(voice(again)) << again.frequency << " Hz, loudest " << again.loudest;
  leave(alice);
  leave(bob);
}

// The server's mute or withdrawal of the camera stops the camera itself: no
// picture is made, no packet reaches the server.
TEST_F(CallMediaTest, TheServersOrderStopsTheCameraAndItsPackets) {
  const auto received = [&](const std::string& identity) {
    return server.packets_received("room", identity, ::livekit::CAMERA);
  };
  for (const bool withdraw : {false, true}) {
    // Each round has its own identity, so the packet count of the withdrawn camera does not start
    // from that of the muted one.
    const std::string identity = withdraw ? "alice-withdrawn" : "alice-muted";
    auto alice = join(identity);
    ASSERT_TRUE(alice.call);
    ::setenv("KEST_FAKE_CAMERA", "1", 1);
    // The fake camera's variable is set just around this call and removed at once, so that it does
    // not leak into other tests of the process.
    auto camera = start_system_camera(camera::fake_id, std::make_shared<VideoFeed>(), false, false);
    ::unsetenv("KEST_FAKE_CAMERA");
    ASSERT_TRUE(camera) << camera.error();
    ASSERT_TRUE(run(alice.call->publish_camera(std::move(*camera))));
    // Watched, so that dynacast keeps it flowing.
    auto bob = join("bob-" + identity);
    // More than 50 packets show a steady flow; without it, the silence checked later would prove
    // nothing.
    ASSERT_TRUE(eventually([&] { return received(identity) > 50; }, 20s)) << identity;

    ASSERT_TRUE(withdraw ? server.unpublish_track("room", identity, ::livekit::CAMERA)
                         : server.set_track_muted("room", identity, ::livekit::CAMERA, true));
    // A mute by the server ends in the same state as a withdrawal: the call no longer has a
    // camera.
    EXPECT_TRUE(eventually([&] { return !alice.call->camera(); }, 10s)) << identity << ": the camera still runs";
    // Quiet: a second with at most a few packets in flight.
    EXPECT_TRUE(eventually(
        [&] {
          // Compares the count with itself a second later. Going from 400 to 403 passes, 400 to
          // 404 does not and is tried again with a new start.
          const auto before = received(identity);
          std::this_thread::sleep_for(1s);
          return received(identity) - before <= 3;
        },
        20s))
        << identity << ": packets still arrive";
    leave(bob);
    leave(alice);
  }
}

TEST_F(CallMediaTest, TheViewIsToldWhileTheSoundSystemIsGoneAndWhenItIsBack) {
  // The call's audio opens on a sound server of the test's own, killed and
  // started again mid-call.
  engine::testing::PrivateSoundServer sound;
  ASSERT_TRUE(sound.start()) << "pulseaudio did not start";
  engine::testing::SoundServerAddress address(sound.address());
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  ASSERT_TRUE(alice.call->platform_audio()) << "the computer's audio did not open";
  // The microphone is on before the kill, so sound is in use when the sound system goes away.
  ASSERT_TRUE(run(alice.call->set_microphone(true)));

  sound.kill();
  const auto gone = next_of<CallEvent::SoundAvailable>(alice.events);
  ASSERT_TRUE(gone) << "not told that the sound system is gone";
  EXPECT_FALSE(gone->available);
  ASSERT_TRUE(sound.start()) << "pulseaudio did not start again";
  // Takes the next event of this kind, so a second notice that the sound is gone would fail the
  // check below.
  const auto back = next_of<CallEvent::SoundAvailable>(alice.events);
  ASSERT_TRUE(back) << "not told that the sound system is back";
  EXPECT_TRUE(back->available);
  leave(alice);
}

TEST_F(CallMediaTest, AfterAFullRejoinTheCallStillMutesAndUnpublishesItsTracks) {
  auto alice = join("alice");
  ASSERT_TRUE(alice.call);
  ASSERT_TRUE(alice.call->platform_audio()) << "the computer's audio did not open";
  ASSERT_TRUE(run(alice.call->set_microphone(true)));
  ::setenv("KEST_FAKE_CAMERA", "1", 1);
  auto camera = start_system_camera(camera::fake_id, std::make_shared<VideoFeed>(), false, false);
  ::unsetenv("KEST_FAKE_CAMERA");
  ASSERT_TRUE(camera) << camera.error();
  ASSERT_TRUE(run(alice.call->publish_camera(std::move(*camera))));
  // The SIDs from before the rejoin, kept to tell new tracks at the server from old ones.
  const std::string microphone = alice.call->microphone()->sid, camera_sid = alice.call->camera()->track.sid;
  ASSERT_TRUE(server_track_becomes("alice", ::livekit::CAMERA,
                                   [&](const auto& track) { return track && track->sid == camera_sid; }));

  // Tells the client to reconnect from scratch instead of resuming, so its tracks are published
  // anew and the server gives them new SIDs.
  ASSERT_TRUE(server.send_leave("room", "alice", ::livekit::MIGRATION, ::livekit::LeaveRequest::RECONNECT));
  ASSERT_TRUE(server_track_becomes("alice", ::livekit::MICROPHONE,
                                   [&](const auto& track) { return track && track->sid != microphone; }));
  // A new SID alone shows that the track was announced; receiving also asks that its media
  // arrives.
  ASSERT_TRUE(server_track_becomes("alice", ::livekit::CAMERA, [&](const auto& track) {
    return track && track->sid != camera_sid && track->receiving;
  }));
  // The call knows its tracks by the SIDs it was given.
  std::vector<std::string> sids;
  for (const auto& publication : alice.call->local_participant().publications) sids.push_back(publication.sid);
  // The call still lists the first SIDs, microphone before camera, while the server now has
  // others. The call must therefore match old to new itself.
  EXPECT_EQ(sids, (std::vector<std::string>{microphone, camera_sid}));

  // The mute has to reach the track under its new SID; sent with the old one, it would leave the
  // server's track unmuted.
  ASSERT_TRUE(run(alice.call->set_microphone(false)));
  EXPECT_TRUE(
      server_track_becomes("alice", ::livekit::MICROPHONE, [](const auto& track) { return track && track->muted; }));
  run(alice.call->unpublish_camera());
  // Ready when the server has no camera track for alice, so nullopt is the wanted answer here.
  EXPECT_TRUE(server_track_becomes("alice", ::livekit::CAMERA, [](const auto& track) { return !track; }));
  leave(alice);
}

}  // namespace
}  // namespace kest::call
