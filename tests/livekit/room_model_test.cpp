/*
 * Feeds hand-built server messages to a room model and checks three things: the events it reports,
 * the state its participants and publications show, and the requests its handles send. The fixture
 * has already joined a room as "me", with bob and his camera present, and gathers events in one
 * list and requests in a recorder. Bob starts at version 1, so an update meant to change him must
 * carry a higher one. Events pile up during a test, so a test with a second stage clears the list
 * in between.
 */
#include "livekit/room_model.hpp"

#include <gtest/gtest.h>

namespace kest::livekit {
namespace {

// Collects what the model reports and what its handles request.
class Recorder : public detail::RequestSink {
 public:
  void send_request(::livekit::SignalRequest request) override { requests.push_back(std::move(request)); }
  void set_local_muted(const std::string& sid, bool muted) override { mutes.emplace_back(sid, muted); }
  std::vector<std::pair<std::string, bool>> mutes;
  // In the order they were sent, so tests can check them by position.
  std::vector<::livekit::SignalRequest> requests;
};

::livekit::TrackInfo track(const std::string& sid, ::livekit::TrackSource source, bool muted = false) {
  ::livekit::TrackInfo info;
  info.set_sid(sid);
  info.set_source(source);
  // Camera and screen share are video; every other source counts as audio.
  info.set_type(source == ::livekit::CAMERA || source == ::livekit::SCREEN_SHARE ? ::livekit::VIDEO : ::livekit::AUDIO);
  info.set_name(::livekit::TrackSource_Name(source));
  info.set_muted(muted);
  return info;
}

::livekit::ParticipantInfo participant(const std::string& sid, const std::string& identity, std::uint32_t version,
                                       std::vector<::livekit::TrackInfo> tracks = {}) {
  ::livekit::ParticipantInfo info;
  info.set_sid(sid);
  info.set_identity(identity);
  info.set_name(identity + " name");
  // The model compares this number with the one it holds for the participant and drops an older
  // record, so each test picks it with care.
  info.set_version(version);
  // Not yet ACTIVE, so that a later update can report the change to it.
  info.set_state(::livekit::ParticipantInfo::JOINED);
  for (auto& t : tracks) *info.add_tracks() = std::move(t);
  return info;
}

// A model that has taken a first join. The user may publish, the room's metadata is "{}" and bob
// has one unmuted camera track; the tests below report changes against exactly this state.
struct ModelFixture : ::testing::Test {
  ModelFixture() {
    ::livekit::JoinResponse join;
    join.mutable_room()->set_name("room");
    join.mutable_room()->set_metadata("{}");
    *join.mutable_participant() = participant("PA_me", "me", 1);
    join.mutable_participant()->mutable_permission()->set_can_publish(true);
    *join.add_other_participants() = participant("PA_bob", "bob", 1, {track("TR_cam", ::livekit::CAMERA)});
    // False marks a first join, which reports nothing; a rejoin passes true and reports the
    // differences.
    model.apply_join(join, false);
  }

  // The events as names, in the order they came, so that one comparison checks both kind and order
  // and a failure prints readable text.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::visit([](const auto& v) { return name_of(v); }, e));
    return out;
  }

  // Picks the name at compile time for each type the event variant can hold. A type without a line
  // here becomes "other", which still breaks a comparison that did not expect it; to check a new
  // event by name, add it here.
  template <class T>
  static std::string name_of(const T&) {
    if constexpr (std::is_same_v<T, event::ParticipantConnected>) return "ParticipantConnected";
    if constexpr (std::is_same_v<T, event::ParticipantActive>) return "ParticipantActive";
    if constexpr (std::is_same_v<T, event::ParticipantDisconnected>) return "ParticipantDisconnected";
    if constexpr (std::is_same_v<T, event::TrackPublished>) return "TrackPublished";
    if constexpr (std::is_same_v<T, event::TrackUnpublished>) return "TrackUnpublished";
    if constexpr (std::is_same_v<T, event::TrackMuted>) return "TrackMuted";
    if constexpr (std::is_same_v<T, event::TrackUnmuted>) return "TrackUnmuted";
    if constexpr (std::is_same_v<T, event::RoomMetadataChanged>) return "RoomMetadataChanged";
    if constexpr (std::is_same_v<T, event::ParticipantMetadataChanged>) return "ParticipantMetadataChanged";
    if constexpr (std::is_same_v<T, event::ParticipantNameChanged>) return "ParticipantNameChanged";
    if constexpr (std::is_same_v<T, event::ParticipantAttributesChanged>) return "ParticipantAttributesChanged";
    if constexpr (std::is_same_v<T, event::ParticipantPermissionsChanged>) return "ParticipantPermissionsChanged";
    if constexpr (std::is_same_v<T, event::ActiveSpeakersChanged>) return "ActiveSpeakersChanged";
    if constexpr (std::is_same_v<T, event::ConnectionQualityChanged>) return "ConnectionQualityChanged";
    return "other";
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse, so the list the model's callback writes to exists before the model and outlives it.
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  std::vector<SessionEvent> events;
  RoomModel model{sink, [this](SessionEvent e) { events.push_back(std::move(e)); }, true};
};

// The join itself took place in the fixture's constructor.
TEST_F(ModelFixture, AFirstJoinIsTakenSilently) {
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(model.metadata(), "{}");
  EXPECT_EQ(model.local().identity(), "me");
  EXPECT_TRUE(model.local().permissions().can_publish);
  const auto remotes = model.remote_participants();
  // Stops here if bob is missing, since the next lines index into the list.
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].identity(), "bob");
  ASSERT_EQ(remotes[0].track_publications().size(), 1u);
  const auto publication = remotes[0].track_publications()[0];
  EXPECT_EQ(publication.sid(), "TR_cam");
  EXPECT_EQ(publication.source(), TrackSource::Camera);
  EXPECT_EQ(publication.kind(), TrackKind::Video);
  EXPECT_TRUE(publication.subscribed());  // the server subscribes by itself
}

// The size comes from the track's own fields and from its layers, whichever is larger. With 0x0 of
// its own and layers of 320x180, 1280x720 and 640x360 it is 1280x720, so neither the first nor the
// last layer decides. With 640x360 of its own and a 1920x1080 layer, the layer wins. With neither
// it stays 0x0.
TEST_F(ModelFixture, APublicationsSizeIsTheLargestTheServerReports) {
  struct Case {
    std::uint32_t width, height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> layers;
    TrackDimensions expected;
  };
  const Case cases[] = {
      {1280, 720, {}, {1280, 720}},
      {0, 0, {{320, 180}, {1280, 720}, {640, 360}}, {1280, 720}},
      {640, 360, {{1920, 1080}}, {1920, 1080}},
      {0, 0, {}, {0, 0}},
  };
  // Starts at bob's version from the join and is raised before each use, so the four cases go out
  // as 2 to 5 and none is dropped as stale.
  std::uint32_t version = 1;
  // The first case publishes the screen track; the later ones change the size of that same track,
  // as its SID stays the same.
  for (const Case& c : cases) {
    auto screen = track("TR_screen", ::livekit::SCREEN_SHARE);
    screen.set_width(c.width);
    screen.set_height(c.height);
    for (const auto& [w, h] : c.layers) {
      auto* layer = screen.add_layers();
      layer->set_width(w);
      layer->set_height(h);
    }
    ::livekit::ParticipantUpdate update;
    *update.add_participants() = participant("PA_bob", "bob", ++version, {track("TR_cam", ::livekit::CAMERA), screen});
    model.apply_update(update);
    // Looked up afresh after each update.
    const auto shown = model.remote_participants()[0].track_publication("TR_screen");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->dimensions(), c.expected) << c.width << "x" << c.height << " with " << c.layers.size();
  }
}

TEST_F(ModelFixture, UpdatesReportArrivalsChangesAndDepartures) {
  ::livekit::ParticipantUpdate update;
  *update.add_participants() = participant("PA_carol", "carol", 1, {track("TR_mic", ::livekit::MICROPHONE)});
  // Differs from the joined bob in four ways at once: a muted camera, metadata, an attribute and
  // the ACTIVE state. Each must give an event of its own.
  auto bob = participant("PA_bob", "bob", 2, {track("TR_cam", ::livekit::CAMERA, true)});
  bob.set_metadata("{\"x\":1}");
  bob.set_state(::livekit::ParticipantInfo::ACTIVE);
  (*bob.mutable_attributes())["hand"] = "up";
  *update.add_participants() = bob;
  model.apply_update(update);
  // Carol's events come first because her record does, and she is announced before her track.
  // Within bob's record the participant's own changes come before those of his tracks.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"ParticipantConnected", "TrackPublished", "ParticipantMetadataChanged",
                                               "ParticipantAttributesChanged", "ParticipantActive", "TrackMuted"}));
  const auto& attributes = std::get<event::ParticipantAttributesChanged>(events[3]);
  // Bob had no attributes before, so the one that was set is the whole change.
  EXPECT_EQ(attributes.changed, (Attributes{{"hand", "up"}}));
  EXPECT_EQ(identity_of(attributes.participant), "bob");

  events.clear();
  ::livekit::ParticipantUpdate gone;
  // This record shows the camera unmuted again, but since bob is leaving no unmute is reported:
  // his track is unpublished first, then he goes.
  auto left = participant("PA_bob", "bob", 3, {track("TR_cam", ::livekit::CAMERA)});
  left.set_state(::livekit::ParticipantInfo::DISCONNECTED);
  *gone.add_participants() = left;
  model.apply_update(gone);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"TrackUnpublished", "ParticipantDisconnected"}));
  ASSERT_EQ(model.remote_participants().size(), 1u);
  EXPECT_EQ(model.remote_participants()[0].identity(), "carol");
}

// Three records of bob that must stay silent for different reasons: the same version with the same
// content, a newer version with the same content, and an older version with other content.
TEST_F(ModelFixture, StaleUpdatesAndUnchangedOnesReportNothing) {
  ::livekit::ParticipantUpdate update;
  *update.add_participants() = participant("PA_bob", "bob", 1, {track("TR_cam", ::livekit::CAMERA)});
  model.apply_update(update);
  EXPECT_TRUE(events.empty());

  ::livekit::ParticipantUpdate newer;
  *newer.add_participants() = participant("PA_bob", "bob", 5, {track("TR_cam", ::livekit::CAMERA)});
  // Reports nothing, but the model now holds version 5, which is what makes the next record stale.
  model.apply_update(newer);
  ::livekit::ParticipantUpdate stale;
  *stale.add_participants() = participant("PA_bob", "bob", 4, {});
  // Version 4 after 5, and without tracks: if it were taken, bob's camera would be unpublished.
  model.apply_update(stale);
  EXPECT_TRUE(events.empty()) << kinds().size();
  EXPECT_EQ(model.remote_participants()[0].track_publications().size(), 1u);
}

// The user's own record arrives in the same kind of update as everyone else's. It must change the
// local participant and not add a remote one.
TEST_F(ModelFixture, TheUsersOwnRecordReportsPermissionsAndName) {
  ::livekit::ParticipantUpdate update;
  auto me = participant("PA_me", "me", 2);
  me.set_name("Me Renamed");
  // The fixture's join granted this, so taking it away is a change.
  me.mutable_permission()->set_can_publish(false);
  *update.add_participants() = me;
  model.apply_update(update);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"ParticipantNameChanged", "ParticipantPermissionsChanged"}));
  const auto& permissions = std::get<event::ParticipantPermissionsChanged>(events[1]);
  // The event can carry either kind of participant; here it must be the local one.
  EXPECT_TRUE(std::holds_alternative<LocalParticipant>(permissions.participant));
  EXPECT_FALSE(permissions.permissions.can_publish);
  EXPECT_EQ(model.local().name(), "Me Renamed");
}

TEST_F(ModelFixture, SpeakersAreMergedAndOrderedByLevel) {
  // Sends one change of speakers and returns the identities in the order the model reports them.
  // The model keeps its speakers from call to call, so the calls below depend on each other.
  const auto speak = [&](std::vector<std::tuple<std::string, float, bool>> speakers) {
    ::livekit::SpeakersChanged changed;
    for (const auto& [sid, level, active] : speakers) {
      auto* s = changed.add_speakers();
      s->set_sid(sid);
      s->set_level(level);
      s->set_active(active);
    }
    // Makes this call's event the first in the list. If none is reported, at(0) throws and the
    // test fails.
    events.clear();
    model.apply_speakers(changed);
    std::vector<std::string> identities;
    for (const auto& p : std::get<event::ActiveSpeakersChanged>(events.at(0)).speakers)
      identities.push_back(identity_of(p));
    return identities;
  };
  // The update names bob first, but me at 0.7 is louder than bob at 0.2.
  EXPECT_EQ(speak({{"PA_bob", 0.2f, true}, {"PA_me", 0.7f, true}}), (std::vector<std::string>{"me", "bob"}));
  // Only bob is named; me stays in the list at 0.7 and falls behind his 0.9.
  EXPECT_EQ(speak({{"PA_bob", 0.9f, true}}), (std::vector<std::string>{"bob", "me"}));
  // Me is no longer active and goes. The unknown SID is passed over, though it is the loudest.
  EXPECT_EQ(speak({{"PA_me", 0.0f, false}, {"PA_nobody", 1.0f, true}}), (std::vector<std::string>{"bob"}));
  // The last speaker's end is reported too, with an empty list.
  EXPECT_EQ(speak({{"PA_bob", 0.0f, false}}), (std::vector<std::string>{}));
}

TEST_F(ModelFixture, QualityRoomMetadataAndServerMutes) {
  ::livekit::ConnectionQualityUpdate quality;
  auto* q = quality.add_updates();
  q->set_participant_sid("PA_bob");
  q->set_quality(::livekit::POOR);
  model.apply_quality(quality);
  model.apply_quality(quality);  // unchanged: nothing
  ::livekit::Room room;
  room.set_metadata("{\"topic\":\"t\"}");
  model.apply_room(room);
  ::livekit::TrackInfo mine = track("TR_mine", ::livekit::MICROPHONE);
  // The handle is taken before the mute and read again at the end, where it must show the new
  // state without being fetched anew.
  const auto publication = model.add_local_publication(mine);
  ::livekit::MuteTrackRequest mute;
  mute.set_sid("TR_mine");
  mute.set_muted(true);
  // A mute the server asks for on the user's own track, found by its SID.
  model.apply_local_mute(mute);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"ConnectionQualityChanged", "RoomMetadataChanged", "TrackMuted"}));
  EXPECT_EQ(std::get<event::ConnectionQualityChanged>(events[0]).quality, ConnectionQuality::Poor);
  EXPECT_EQ(std::get<event::RoomMetadataChanged>(events[1]).metadata, "{\"topic\":\"t\"}");
  EXPECT_TRUE(publication.muted());
}

// A handle has no connection of its own: what is asked of it becomes a request to the sink that
// was given to the model.
TEST_F(ModelFixture, PublicationRequestsGoToTheSession) {
  const auto publication = model.remote_participants()[0].track_publications()[0];
  publication.set_subscribed(false);
  publication.set_video_quality(VideoQuality::Low);
  ASSERT_EQ(sink->requests.size(), 2u);
  const auto& subscription = sink->requests[0].subscription();
  EXPECT_FALSE(subscription.subscribe());
  ASSERT_EQ(subscription.track_sids_size(), 1);
  EXPECT_EQ(subscription.track_sids(0), "TR_cam");
  // The subscription names the track twice, in the plain list of SIDs and again under the
  // participant it belongs to.
  EXPECT_EQ(subscription.participant_tracks(0).participant_sid(), "PA_bob");
  const auto& settings = sink->requests[1].track_setting();
  EXPECT_EQ(settings.track_sids(0), "TR_cam");
  EXPECT_EQ(settings.quality(), ::livekit::LOW);
  // The handle shows the new wishes at once; no answer from the server was fed to the model.
  EXPECT_FALSE(publication.subscribed());
  EXPECT_EQ(publication.video_quality(), VideoQuality::Low);
}

TEST_F(ModelFixture, DataPacketsNameTheirSender) {
  ::livekit::DataPacket from_bob;
  from_bob.set_participant_identity("bob");
  from_bob.mutable_user()->set_payload("{\"a\":1}");
  from_bob.mutable_user()->set_topic("reaction");
  // The packet names its sender by identity, which the model looks up among the participants; the
  // kind is passed in by the caller, as the packet here does not set it.
  const auto received = model.data_event(from_bob, DataKind::Lossy);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload, "{\"a\":1}");
  EXPECT_EQ(received->topic, "reaction");
  EXPECT_EQ(received->sender_identity, "bob");
  ASSERT_TRUE(received->participant);
  EXPECT_EQ(received->participant->identity(), "bob");
  EXPECT_EQ(received->kind, DataKind::Lossy);

  ::livekit::DataPacket from_server;
  from_server.mutable_user()->set_payload("x");
  const auto server = model.data_event(from_server, DataKind::Reliable);
  ASSERT_TRUE(server);
  // A topic that was not set stays absent and does not become an empty string.
  EXPECT_FALSE(server->topic);
  EXPECT_EQ(server->sender_identity, "");
  // With no sender named, the event is still made but has no participant.
  EXPECT_FALSE(server->participant);

  ::livekit::DataPacket transcription;
  transcription.mutable_transcription()->set_track_id("TR_x");
  // Only user packets become data events; a transcription gives nothing.
  EXPECT_FALSE(model.data_event(transcription, DataKind::Reliable));
}

// Compares the new join with the state before it. Bob is no longer listed, so his track and then
// he himself are reported gone, and dave is reported as new. The room's metadata and the user's
// permission are set as they were, so that neither adds an event.
TEST_F(ModelFixture, ARejoinReportsWhatChangedWhileAway) {
  ::livekit::JoinResponse join;
  join.mutable_room()->set_metadata("{}");
  *join.mutable_participant() = participant("PA_me2", "me", 1);
  join.mutable_participant()->mutable_permission()->set_can_publish(true);
  *join.add_other_participants() = participant("PA_dave", "dave", 1);
  model.apply_join(join, true);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"TrackUnpublished", "ParticipantDisconnected", "ParticipantConnected"}));
  // The user comes back under a new SID but the same identity.
  EXPECT_EQ(model.local().sid(), "PA_me2");
}

// A join that gives the user the SID or the identity of someone listed
// leaves the user out of the others.
TEST_F(ModelFixture, TheUserIsNeverAmongTheOthers) {
  // Rejoins as the given user with one other participant listed, who clashes with the user by SID
  // or by identity, and expects nobody to remain among the others.
  const auto rejoin_as = [&](const std::string& sid, const std::string& identity,
                             const ::livekit::ParticipantInfo& other) {
    ::livekit::JoinResponse join;
    *join.mutable_participant() = participant(sid, identity, 2);
    *join.add_other_participants() = other;
    model.apply_join(join, true);
    EXPECT_TRUE(model.remote_participants().empty()) << sid << " " << identity;
  };
  // Bob's SID is now the user's, while the join still lists bob under it.
  rejoin_as("PA_bob", "me", participant("PA_bob", "bob", 1));
  ::livekit::ParticipantUpdate update;
  *update.add_participants() = participant("PA_carol", "carol", 1);
  model.apply_update(update);
  // Carol must really be there first, or the second clash would have nobody to remove.
  ASSERT_EQ(model.remote_participants().size(), 1u);
  // This time the SIDs differ and only the identity is the same.
  rejoin_as("PA_new", "carol", participant("PA_carol", "carol", 1));
}

}  // namespace
}  // namespace kest::livekit
