// The call engine's own rules over a scripted LiveKit client: joining, the
// conversion of session events, the tables of received media, the user's
// own tracks, subscriptions and leaving.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "call/clips.hpp"
#include "call/engine_call.hpp"
#include "call/media/camera.hpp"
#include "call/media/film.hpp"
#include "call/log_lines.hpp"
#include "call/recording_media_host.hpp"
#include "call/scripted_session.hpp"

namespace kest::call {
namespace {

namespace asio = boost::asio;
namespace s = session;
using testing::LogLines;
using testing::ScriptedClient;

// An upper bound for events that must come, not a pause: a passing test goes on as soon as its
// event is there. Checks that nothing comes use their own shorter times, such as 100 ms, because
// they spend the whole time waiting.
constexpr auto wait = std::chrono::seconds(10);

// Starts the coroutine on the runtime's executor and blocks the test's thread until it ends. An
// exception thrown by the task comes out of get() and fails the test. Call it from the test's
// thread, since a task that needs the blocked thread could never finish.
template <typename T>
T run(asio::awaitable<T> task) {
  return asio::co_spawn(rt::runtime().executor(), std::move(task), asio::use_future).get();
}

// Overload resolution prefers this plain function to the template for awaitable<void>. There is no
// value to return, but get() still waits for the end and rethrows what the task threw.
void run(asio::awaitable<void> task) {
  asio::co_spawn(rt::runtime().executor(), std::move(task), asio::use_future).get();
}

// False for an empty optional too, so a receive that timed out fails the expectation instead of
// being dereferenced.
template <typename E>
bool is(const std::optional<CallEvent>& event) {
  return event && std::holds_alternative<E>(event->value);
}

// The planes are filled so that the picture has defined contents: 128 is mid luma, and neutral for
// both chroma planes. The tests look at sizes and picture counts, not at pixels.
rtc::I420Buffer grey(std::uint32_t width, std::uint32_t height) {
  auto buffer = rtc::I420Buffer::create(width, height);
  auto [y, u, v] = buffer.data_mut();
  std::ranges::fill(y, 128);
  std::ranges::fill(u, 128);
  std::ranges::fill(v, 128);
  return buffer;
}

// Polls from the test's thread for effects that other threads produce and no event announces. The
// condition is tested before the deadline, so one that already holds returns true without
// sleeping; false means the time ran out.
bool wait_until(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A joined call with a script at both ends: a test pushes session events into the client's
// session, the call's pump converts them on a runtime thread, and the results are read from
// events_. What the call asks of the server is recorded in the session and its publications.
class EngineCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the join, because the first event is built from the metadata the session
    // has at that time.
    client_.session->metadata_text = R"({"topic":"Standup","roles":{"ann":"host"}})";
    auto joined = run(join_with(client_, "ws://127.0.0.1:1", "token", preview_, sources()));
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs with an
    // empty call_.
    ASSERT_TRUE(joined) << joined.error();
    call_ = std::dynamic_pointer_cast<EngineCall>(joined->call);
    events_ = std::move(joined->events);
    // Takes the opening MetaChanged out of the channel. convert() and the direct receives count on
    // an empty channel at the start, and would otherwise read this event as the answer to their
    // own.
    first_ = events_.receive(wait);
  }

  std::shared_ptr<testing::ScriptedSession> session() { return client_.session; }

  // The event the session event converts to, or none: a marker that always
  // converts (the user's own permissions change gives Redraw) follows it.
  std::optional<CallEvent> convert(s::Event event) {
    // The pump takes events in order, so once the marker has come back the event before it has
    // been fully applied. Tests may therefore look at the call's tables right after convert()
    // without polling.
    session()->events.push(std::move(event));
    session()->events.push(s::ParticipantPermissionsChanged{true});
    auto got = events_.receive(wait);
    // The marker came first, so the event gave nothing: ParticipantActive yields just Redraw,
    // while ParticipantJoined yields ParticipantsChanged and then Redraw. An event that itself
    // gives Redraw can't be tested this way, as it would be taken for the marker.
    if (is<CallEvent::Redraw>(got)) return std::nullopt;
    // The marker has to be consumed here, or the next convert() would read it first and report
    // none. For the same reason, events caused by calls such as set_microphone must be received
    // before convert() is used again.
    auto marker = events_.receive(wait);
    EXPECT_TRUE(is<CallEvent::Redraw>(marker));
    return got;
  }

  // Subscribes a track of bob's and returns its scripted end, into which the test pushes frames.
  // Since it goes through convert(), the feed is already in the call's table on return. Without a
  // publication there is nothing on which a quality could be requested.
  std::shared_ptr<testing::ScriptedVideoTrack> subscribe_video(const std::string& sid, TrackSource source,
                                                               std::shared_ptr<testing::ScriptedPublication> pub = {}) {
    auto track = std::make_shared<testing::ScriptedVideoTrack>();
    EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(convert(s::TrackSubscribed{sid, source, "bob", pub, track})));
    return track;
  }

  // The recording host, and a screen whose every picture is a passing
  // failure: a share that runs until it is stopped.
  MediaSources sources() {
    return {host_, [] {
              return std::unique_ptr<engine::DesktopCapturer>(std::make_unique<QuietScreen>());
            }};
  }

  struct QuietScreen final : engine::DesktopCapturer {
    void start(Callback* callback) override { callback_ = callback; }
    // Reports a temporary error with no frame, so capture neither delivers a picture nor ends by
    // itself. start() must have been called before, as callback_ is null until then.
    void capture_frame() override { callback_->on_capture_result(Result::TemporaryError, nullptr); }
    // Offers a single screen with id 1, so that choosing a source succeeds on a machine without a
    // display.
    bool get_source_list(SourceList* sources) override {
      *sources = {{1, "screen", 1}};
      return true;
    }
    bool select_source(std::int64_t) override { return true; }
    Callback* callback_ = nullptr;
  };

  // Members are destroyed in reverse order, so the client, declared first, outlives the fixture's
  // hold on the call and on the receiver.
  ScriptedClient client_;
  // Shared with the call through sources(), so a test can read which video sources were requested
  // after the call has made them.
  std::shared_ptr<testing::RecordingMediaHost> host_ = std::make_shared<testing::RecordingMediaHost>();
  std::shared_ptr<VideoFeed> preview_ = std::make_shared<VideoFeed>();
  std::shared_ptr<EngineCall> call_;
  EventReceiver events_;
  std::optional<CallEvent> first_;
};

TEST_F(EngineCallTest, JoinConnectsWithTheCallsOptionsAndSendsTheMeetingStateFirst) {
  ASSERT_TRUE(is<CallEvent::MetaChanged>(first_));
  EXPECT_EQ(std::get<CallEvent::MetaChanged>(first_->value).meta.topic, "Standup");
  EXPECT_EQ(client_.connected_url, "ws://127.0.0.1:1");
  EXPECT_EQ(client_.connected_token, "token");
  ASSERT_TRUE(client_.connected_options);
  EXPECT_TRUE(client_.connected_options->auto_subscribe);
  EXPECT_FALSE(client_.connected_options->adaptive_stream);
  EXPECT_TRUE(client_.connected_options->dynacast);
  EXPECT_EQ(client_.connected_options->join_attempts, 3);
  EXPECT_EQ(call_->quality(), Quality::High);
  EXPECT_TRUE(call_->speakers().empty());
  // A SID that was never subscribed gives no feed rather than an empty one.
  EXPECT_FALSE(call_->video_feed("TR_any"));
  // Compares pointers: the call must hand back the very feed given to the join, because whoever
  // passed it in keeps showing that object.
  EXPECT_EQ(call_->preview(), preview_);
  EXPECT_TRUE(call_->platform_audio());
}

TEST(EngineJoin, EmptyMetadataGivesTheDefaultMeetingStateFirst) {
  ScriptedClient client;
  auto joined = run(join_with(client, "ws://x", "t", nullptr));
  ASSERT_TRUE(joined);
  // An event comes even when there is no metadata to read, so a receiver can rely on the meeting
  // state being the first thing it gets.
  auto first = joined->events.receive(wait);
  ASSERT_TRUE(is<CallEvent::MetaChanged>(first));
  EXPECT_EQ(std::get<CallEvent::MetaChanged>(first->value).meta, Meta{});
}

TEST(EngineJoin, AFailedConnectGivesTheTextAndLeavesNothingBehind) {
  ScriptedClient client;
  client.connect_error = "connection refused";
  auto preview = std::make_shared<VideoFeed>();
  auto joined = run(join_with(client, "ws://127.0.0.1:1", "t", preview));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "Couldn't reach the meeting's media server (connection refused).");
  // The client keeps just a weak reference to the audio, so expired means that nobody still owns
  // it after the failed join.
  EXPECT_TRUE(client.opened_audio.expired());
  // The test's own pointer is the one left: neither a half-built call nor a task has kept the
  // preview.
  EXPECT_EQ(preview.use_count(), 1);
  EXPECT_EQ(client.session.use_count(), 1);  // no pump holds it
}

TEST(EngineJoin, WithoutTheComputersAudioTheJoinSucceedsAndTheMicrophoneSaysWhy) {
  ScriptedClient client;
  client.audio_opens = false;
  auto joined = run(join_with(client, "ws://x", "t", nullptr));
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->call->platform_audio());
  // Missing audio is not an error of the join. It shows up when the microphone is turned on, as a
  // text for the user, and nothing is published.
  EXPECT_EQ(run(joined->call->set_microphone(true)).error(), "This computer's audio couldn't be opened.");
  // No waiting is needed here: the meeting state is already queued when the join returns.
  EXPECT_TRUE(is<CallEvent::MetaChanged>(joined->events.try_receive()));
  EXPECT_FALSE(joined->events.receive(std::chrono::milliseconds(100)));  // no ParticipantsChanged
  EXPECT_TRUE(client.session->published.empty());
}

TEST_F(EngineCallTest, SessionEventsConvertAsTheTableSays) {
  using PC = CallEvent::ParticipantsChanged;
  struct Case {
    std::string name;
    s::Event event;
    // Just the kind of event is compared in the table; the contents of those that carry something
    // are checked after the loop.
    std::optional<std::size_t> gives;  // the CallEvent alternative, none for nothing
  };
  // The index is taken from a constructed value, so reordering the alternatives of
  // CallEvent::Value doesn't break the table.
  const auto pc = CallEvent::Value(PC{}).index();
  std::vector<Case> cases;
  cases.push_back({"joined", s::ParticipantJoined{}, pc});
  cases.push_back({"active", s::ParticipantActive{}, std::nullopt});
  cases.push_back({"left", s::ParticipantLeft{}, pc});
  cases.push_back({"connected", s::Connected{}, pc});
  cases.push_back({"local published", s::LocalTrackPublished{}, pc});
  cases.push_back({"local unpublished", s::LocalTrackUnpublished{}, pc});
  // A SID that matches none of the user's tracks changes no slot, yet the participants are still
  // reported as changed.
  cases.push_back({"local muted, unknown", s::LocalTrackMuted{"TR_none", true}, pc});
  cases.push_back({"local other", s::LocalTrackOther{}, std::nullopt});
  cases.push_back({"published", s::TrackPublished{}, pc});
  cases.push_back({"unsubscribed, unknown", s::TrackUnsubscribed{"TR_none"}, pc});
  cases.push_back({"unpublished, unknown", s::TrackUnpublished{"TR_none"}, pc});
  cases.push_back({"subscription failed", s::TrackSubscriptionFailed{}, std::nullopt});
  cases.push_back({"muted", s::TrackMuted{}, pc});
  cases.push_back({"unmuted", s::TrackUnmuted{}, pc});
  cases.push_back({"participant metadata", s::ParticipantMetadataChanged{}, std::nullopt});
  cases.push_back({"name", s::ParticipantNameChanged{}, pc});
  cases.push_back({"attributes", s::ParticipantAttributesChanged{}, pc});
  cases.push_back({"encryption", s::ParticipantEncryptionChanged{}, std::nullopt});
  // The flag tells the user's own permissions from a remote participant's. With true the event
  // gives Redraw, which is convert()'s marker, so that case can't stand in this table.
  cases.push_back({"remote permissions", s::ParticipantPermissionsChanged{false}, std::nullopt});
  cases.push_back({"connection quality", s::ConnectionQualityChanged{}, pc});
  cases.push_back({"connection state", s::ConnectionStateChanged{}, std::nullopt});
  cases.push_back({"other", s::OtherEvent{}, std::nullopt});
  cases.push_back({"reconnecting", s::Reconnecting{}, CallEvent::Value(CallEvent::Reconnecting{}).index()});
  // Taken by reference because the event is moved out of its row; the name stays behind to label a
  // failure.
  for (auto& c : cases) {
    auto got = convert(std::move(c.event));
    EXPECT_EQ(got ? std::optional(got->value.index()) : std::nullopt, c.gives) << c.name;
  }
  EXPECT_TRUE(std::get<CallEvent::Reconnecting>(convert(s::Reconnecting{})->value).reconnecting);
  // Both ends of a reconnection arrive as the same alternative, told apart by its flag.
  EXPECT_FALSE(std::get<CallEvent::Reconnecting>(convert(s::Reconnected{})->value).reconnecting);
  EXPECT_EQ(std::get<CallEvent::MetaChanged>(convert(s::RoomMetadataChanged{R"({"topic":"Retro"})"})->value).meta.topic,
            "Retro");
  // Unreadable metadata doesn't keep the former state: the topic "Retro" from the line before is
  // gone and the default meeting state takes its place.
  EXPECT_EQ(std::get<CallEvent::MetaChanged>(convert(s::RoomMetadataChanged{"not json"})->value).meta, Meta{});
}

TEST_F(EngineCallTest, ActiveSpeakersReplaceTheListInTheServersOrder) {
  auto got = convert(s::ActiveSpeakersChanged{{"bob", "me", "ann"}});
  ASSERT_TRUE(is<CallEvent::ActiveSpeakers>(got));
  EXPECT_EQ(std::get<CallEvent::ActiveSpeakers>(got->value).identities, (std::vector<std::string>{"bob", "me", "ann"}));
  EXPECT_EQ(call_->speakers(), (std::vector<std::string>{"bob", "me", "ann"}));
  // An empty list is a real update, meaning that nobody speaks. It must clear the stored speakers
  // rather than be skipped.
  convert(s::ActiveSpeakersChanged{{}});
  EXPECT_TRUE(call_->speakers().empty());
}

TEST_F(EngineCallTest, DisconnectReasonsEndTheCallWithTheirWords) {
  // Through the pump once; every number is in the end-reason table's test.
  auto got = convert(s::Disconnected{2});
  ASSERT_TRUE(is<CallEvent::Ended>(got));
  // The numeric reason 2 becomes the word "elsewhere". convert() also received its marker after
  // this event, so the pump goes on converting after Ended and doesn't stop by itself.
  EXPECT_EQ(std::get<CallEvent::Ended>(got->value).reason, "elsewhere");
}

TEST_F(EngineCallTest, DataPacketsBecomeServerMessagesOnlyWithoutASender) {
  const std::string ended = R"({"type":"ended"})";
  auto server = convert(s::DataReceived{ended, "kest", std::nullopt});
  ASSERT_TRUE(is<CallEvent::Server>(server));
  EXPECT_TRUE(std::holds_alternative<ServerMsg::Ended>(std::get<CallEvent::Server>(server->value).message.value));

  // The same payload on the same topic, but with a sender: it must stay plain data, or any
  // participant could end the meeting for others. The missing sender decides, not the topic or the
  // content.
  auto from_participant = convert(s::DataReceived{ended, "kest", "mallory"});
  ASSERT_TRUE(is<CallEvent::Data>(from_participant));
  const auto& data = std::get<CallEvent::Data>(from_participant->value);
  EXPECT_EQ(data.topic, "kest");
  EXPECT_EQ(data.sender, "mallory");
  EXPECT_EQ(data.value, Json::parse(ended));

  // Well-formed JSON from the server that is no known message gives nothing, and neither does text
  // that can't be parsed.
  EXPECT_FALSE(convert(s::DataReceived{R"({"kind":"ended"})", "kest", std::nullopt}));
  EXPECT_FALSE(convert(s::DataReceived{"not json", "reaction", "bob"}));
  auto no_topic = convert(s::DataReceived{R"({"emoji":"x"})", std::nullopt, "bob"});
  ASSERT_TRUE(is<CallEvent::Data>(no_topic));
  EXPECT_EQ(std::get<CallEvent::Data>(no_topic->value).topic, "");
  // The byte E9 alone and the byte FF are not valid UTF-8. Each is replaced by U+FFFD, the bytes
  // EF BF BD, before the value is used, so the message arrives repaired instead of being lost as
  // unparseable.
  auto repaired = convert(s::DataReceived{"\"caf\xE9\"", "reaction", "b\xFFob"});
  ASSERT_TRUE(is<CallEvent::Data>(repaired));
  EXPECT_EQ(std::get<CallEvent::Data>(repaired->value).sender, "b\xEF\xBF\xBDob");
  EXPECT_EQ(std::get<CallEvent::Data>(repaired->value).value, "caf\xEF\xBF\xBD");
}

TEST_F(EngineCallTest, ASubscribedVideoFillsItsFeedAtTheWidthOfItsSource) {
  auto& log = LogLines::fresh();
  auto screen_pub = std::make_shared<testing::ScriptedPublication>(PublicationView{.sid = "TR_s"});
  // Set before the subscription, to show that a screen share subscribed later is asked for at the
  // current quality: Medium becomes "quality 1".
  call_->set_quality(Quality::Medium);
  auto camera = subscribe_video("TR_c", TrackSource::Camera);
  auto screen = subscribe_video("TR_s", TrackSource::ScreenShare, screen_pub);
  // With room for one frame, a slow reader can't build up a queue of old pictures.
  EXPECT_EQ(camera->capacity, 1u);
  EXPECT_EQ(screen_pub->requests(), std::vector<std::string>{"quality 1"});
  auto camera_feed = call_->video_feed("TR_c");
  auto screen_feed = call_->video_feed("TR_s");
  ASSERT_TRUE(camera_feed && screen_feed);

  // The sources have different width limits. A camera's 1280x720 is reduced to 960 wide, and the
  // height follows: 720 × 960 / 1280 = 540. A screen's 2560 is reduced to 1920.
  camera->stream->push(grey(1280, 720));
  screen->stream->push(grey(2560, 1440));
  // The first picture has to be through before the next one is pushed, because the stream holds a
  // single frame and the counts below are exact.
  ASSERT_TRUE(wait_until([&] { return camera_feed->count() == 1 && screen_feed->count() == 1; }));
  EXPECT_EQ(camera_feed->picture()->width, 960u);
  EXPECT_EQ(camera_feed->picture()->height, 540u);
  EXPECT_EQ(screen_feed->picture()->width, 1920u);
  // Already narrower than 960, so it is shown as it is; pictures are reduced but not enlarged.
  camera->stream->push(grey(640, 360));
  ASSERT_TRUE(wait_until([&] { return camera_feed->count() == 2; }));
  EXPECT_EQ(camera_feed->picture()->width, 640u);

  // An end that comes from the track is logged, unlike a drop by the call, which stays silent in
  // the next test.
  camera->stream->frames.end();  // the track's frames end by themselves
  ASSERT_TRUE(wait_until([&] { return log.count("INFO video TR_c: ended") == 1; }));
  EXPECT_EQ(log.count("INFO video TR_c of bob: subscribed"), 1u);
  // The logged size is the one received, 1280x720, not the 960x540 that was shown.
  EXPECT_EQ(log.count("INFO video TR_c: first picture, 1280x720"), 1u);
  EXPECT_EQ(log.count("INFO video TR_s: first picture, 2560x1440"), 1u);
}

TEST_F(EngineCallTest, DroppedAndReplacedVideosStopTheirTasksQuietly) {
  auto& log = LogLines::fresh();
  auto first = subscribe_video("TR_c", TrackSource::Camera);
  auto first_feed = call_->video_feed("TR_c");
  first->stream->push(grey(64, 64));
  ASSERT_TRUE(wait_until([&] { return first_feed->count() == 1; }));

  auto second = subscribe_video("TR_c", TrackSource::Camera);  // the same SID again
  // The old stream must be closed when its SID is taken over, or two tasks would go on reading for
  // one entry of the table.
  EXPECT_TRUE(first->stream->closed);
  // The replacement gets a feed of its own, so whoever draws a feed by SID has to fetch it again
  // after ParticipantsChanged.
  EXPECT_NE(call_->video_feed("TR_c"), first_feed);
  EXPECT_EQ(first_feed->count(), 1u);  // a fetched feed keeps its picture

  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(convert(s::TrackUnsubscribed{"TR_c"})));
  EXPECT_TRUE(second->stream->closed);
  EXPECT_FALSE(call_->video_feed("TR_c"));
  // Dropping a SID that is not in the table must do no harm.
  convert(s::TrackUnpublished{"TR_none"});
  EXPECT_EQ(log.count("INFO video TR_c: ended"), 0u);  // an aborted task writes nothing
}

TEST_F(EngineCallTest, AnUnreadableFirstFrameIsWarnedAboutAndTheNextIsShown) {
  auto& log = LogLines::fresh();
  auto track = subscribe_video("TR_c", TrackSource::Camera);
  auto feed = call_->video_feed("TR_c");
  track->stream->frames.push(rtc::VideoFrame{});  // a frame without a buffer is skipped
  track->stream->push(grey(32, 32));
  ASSERT_TRUE(wait_until([&] { return feed->count() == 1; }));
  // The frame without a buffer counts neither as a picture nor as the first one: the feed's count
  // is 1 and the line carries the size of the frame after it.
  EXPECT_EQ(log.count("INFO video TR_c: first picture, 32x32"), 1u);
}

TEST_F(EngineCallTest, FilmSoundFollowsThePlaybackVolumeAndMicrophonesAreLeftAlone) {
  auto microphone = std::make_shared<testing::ScriptedAudioTrack>();
  // A microphone gives no event and does not enter the table of film sounds, which is why the
  // volume never reaches it below.
  EXPECT_FALSE(convert(s::TrackSubscribed{"TR_m", TrackSource::Microphone, "bob", nullptr, microphone}));
  // Set while no film is there; the call remembers it and applies it to the track on subscription,
  // which is the 0.5 seen first.
  call_->set_playback_volume(0.5f);
  auto film = std::make_shared<testing::ScriptedAudioTrack>();
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(
      convert(s::TrackSubscribed{"TR_f", TrackSource::ScreenShareAudio, "bob", nullptr, film})));
  // Passed on as it is, above 1 too: a received film takes 1.5 unclamped.
  call_->set_playback_volume(1.5f);
  EXPECT_EQ(film->seen(), (std::vector<double>{0.5, 1.5}));
  EXPECT_TRUE(microphone->seen().empty());
  convert(s::TrackUnsubscribed{"TR_f"});
  call_->set_playback_volume(0.25f);
  // Still the two volumes from before: 0.25 came after the unsubscription and the track had left
  // the table.
  EXPECT_EQ(film->seen().size(), 2u);
}

TEST_F(EngineCallTest, RequestVideosSubscribesExactlyTheWantedCamerasAndLeavesScreensAlone) {
  auto& log = LogLines::fresh();
  // Puts a participant into the session and returns it, so that publications can be added to it
  // afterwards.
  auto add = [&](std::string identity) {
    auto p = std::make_shared<testing::ScriptedParticipant>();
    p->view_.identity = std::move(identity);
    session()->participants.push_back(p);
    return p;
  };
  auto ann = add("ann"), bob = add("bob"), cy = add("cy"), dee = add("dee");
  auto ann_cam = ann->add("TR_a", TrackSource::Camera);
  auto bob_cam = bob->add("TR_b", TrackSource::Camera);
  auto bob_screen = bob->add("TR_bs", TrackSource::ScreenShare);
  auto cy_cam = cy->add("TR_c", TrackSource::Camera);
  auto dee_mic = dee->add("TR_d", TrackSource::Microphone);

  // The plan maps an identity to whether its camera is wanted large: true asks for quality 2,
  // false for quality 0. Cy has a camera but is not in the plan, so it is unsubscribed. The screen
  // and dee's microphone get no request at all.
  call_->request_videos({{"ann", true}, {"bob", false}});
  EXPECT_EQ(ann_cam->requests(), (std::vector<std::string>{"subscribe", "quality 2"}));
  EXPECT_EQ(bob_cam->requests(), (std::vector<std::string>{"subscribe", "quality 0"}));
  EXPECT_EQ(cy_cam->requests(), (std::vector<std::string>{"unsubscribe", "quality 0"}));
  EXPECT_TRUE(bob_screen->requests().empty());
  EXPECT_TRUE(dee_mic->requests().empty());
  // The whole log is compared, so a line for the screen or the microphone would fail as well. The
  // order is that of the participants in the session.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO camera TR_a of ann: wanted Some(true)",
                                                   "INFO camera TR_b of bob: wanted Some(false)",
                                                   "INFO camera TR_c of cy: wanted None"}));

  // An empty plan refuses all cameras. Ann's requests are now subscribe, quality 2, unsubscribe,
  // quality 0: the four counted at the end.
  call_->request_videos({});
  EXPECT_EQ(ann_cam->requests().back(), "quality 0");
  EXPECT_EQ(ann_cam->requests()[2], "unsubscribe");
  EXPECT_TRUE(bob_screen->requests().empty());

  // The user's quality setting goes to the screen shares that are already published, without a new
  // subscription.
  call_->set_quality(Quality::Low);
  EXPECT_EQ(bob_screen->requests(), std::vector<std::string>{"quality 0"});
  EXPECT_EQ(ann_cam->requests().size(), 4u);  // cameras follow the stage, not the quality
}

TEST_F(EngineCallTest, RequestVideosAsksTheServerOnlyForWhatChanged) {
  auto add = [&](std::string identity, std::string sid) {
    auto p = std::make_shared<testing::ScriptedParticipant>();
    p->view_.identity = std::move(identity);
    session()->participants.push_back(p);
    return p->add(std::move(sid), TrackSource::Camera);
  };
  auto ann_cam = add("ann", "TR_a");
  auto bob_cam = add("bob", "TR_b");
  const WantedVideos plan{{"ann", true}, {"bob", false}};
  call_->request_videos(plan);

  auto& log = LogLines::fresh();
  // The plan may be requested over and over. The call compares it with what it last asked for, and
  // an unchanged camera costs neither a request nor a log line.
  for (int i = 0; i < 50; ++i) call_->request_videos(plan);
  EXPECT_EQ(ann_cam->requests().size(), 2u);
  EXPECT_EQ(bob_cam->requests().size(), 2u);
  EXPECT_TRUE(log.lines().empty());

  call_->request_videos({{"ann", true}, {"bob", true}});
  EXPECT_EQ(ann_cam->requests().size(), 2u);
  // A changed flag sends the whole pair again, so bob gets a second "subscribe" together with
  // quality 2; ann's entry is unchanged and she gets nothing.
  EXPECT_EQ(bob_cam->requests(), (std::vector<std::string>{"subscribe", "quality 0", "subscribe", "quality 2"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO camera TR_b of bob: wanted Some(true)"});

  // A camera published later is asked for at once; after a reconnection
  // every camera is asked for again.
  auto cy_cam = add("cy", "TR_c");
  call_->request_videos({{"ann", true}, {"bob", true}});
  // A camera without an earlier request is not assumed to be off: it is refused explicitly, even
  // though the plan never named it.
  EXPECT_EQ(cy_cam->requests(), (std::vector<std::string>{"unsubscribe", "quality 0"}));
  // Reconnecting makes the call forget what it asked for. convert() waits for that, so the same
  // plan below sends a full pair again and both counts go from 2 to 4.
  convert(s::Reconnected{});
  call_->request_videos({{"ann", true}, {"bob", true}});
  EXPECT_EQ(ann_cam->requests().size(), 4u);
  EXPECT_EQ(cy_cam->requests().size(), 4u);
}

TEST_F(EngineCallTest, RequestSharesReceivesOnlyTheSharesShownAndNoOtherVideo) {
  auto& log = LogLines::fresh();
  auto add = [&](std::string identity) {
    auto p = std::make_shared<testing::ScriptedParticipant>();
    p->view_.identity = std::move(identity);
    session()->participants.push_back(p);
    return p;
  };
  auto ann = add("ann"), bob = add("bob");
  auto ann_screen = ann->add("TR_as", TrackSource::ScreenShare);
  auto ann_cam = ann->add("TR_ac", TrackSource::Camera);
  auto ann_sound = ann->add("TR_aa", TrackSource::ScreenShareAudio);
  auto bob_screen = bob->add("TR_bs", TrackSource::ScreenShare);
  // The two publications of unknown source differ in the last argument. The one with true is
  // handled as a video and refused; the one with false is left alone.
  auto bob_extra = bob->add("TR_bx", TrackSource::Unknown, true);
  auto bob_voice = bob->add("TR_bv", TrackSource::Unknown, false);

  call_->request_shares({"ann"});
  EXPECT_EQ(ann_screen->requests(), std::vector<std::string>{"subscribe"});
  // A share that isn't shown is refused at the first request, not merely left unrequested, since
  // the call joins with auto_subscribe on.
  EXPECT_EQ(bob_screen->requests(), std::vector<std::string>{"unsubscribe"});
  EXPECT_EQ(bob_extra->requests(), std::vector<std::string>{"unsubscribe"});
  EXPECT_TRUE(ann_cam->requests().empty());  // cameras follow request_videos
  EXPECT_TRUE(ann_sound->requests().empty());
  EXPECT_TRUE(bob_voice->requests().empty());
  EXPECT_EQ(log.count("INFO video TR_bs of bob: wanted false"), 1u);

  // The same set again sends nothing; a share gets a request when its wanted state changes.
  call_->request_shares({"ann"});
  EXPECT_EQ(ann_screen->requests().size(), 1u);
  call_->request_shares({"bob"});
  EXPECT_EQ(ann_screen->requests(), (std::vector<std::string>{"subscribe", "unsubscribe"}));
  EXPECT_EQ(bob_screen->requests(), (std::vector<std::string>{"unsubscribe", "subscribe"}));
  // Bob is wanted now, but his extra video stays refused: being wanted opens a participant's
  // screen share and no other video.
  EXPECT_EQ(bob_extra->requests().size(), 1u);
}

TEST_F(EngineCallTest, TheMicrophoneIsPublishedOnceThenMutedAndUnmuted) {
  // Turning off a microphone that was never published succeeds without publishing, and still
  // reports the participants as changed.
  EXPECT_TRUE(run(call_->set_microphone(false)));
  EXPECT_TRUE(session()->published.empty());
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));

  EXPECT_TRUE(run(call_->set_microphone(true)));
  EXPECT_TRUE(run(call_->set_microphone(true)));
  EXPECT_TRUE(run(call_->set_microphone(false)));
  ASSERT_EQ(session()->published.size(), 1u);
  const auto& published = session()->published.front();
  EXPECT_EQ(published.kind, "microphone");
  EXPECT_EQ(published.name, "microphone");
  EXPECT_EQ(published.options.source, TrackSource::Microphone);
  EXPECT_FALSE(published.options.video_encoding);
  EXPECT_TRUE(published.options.simulcast && published.options.dtx && published.options.red);
  EXPECT_EQ(published.options.video_codec, "vp8");
  // Of the four calls the first published nothing, the second published the track, the third
  // unmuted it and the fourth muted it. Turning on an already open microphone is thus a harmless
  // unmute, not a second publication.
  EXPECT_EQ(session()->mutes, (std::vector<std::string>{published.sid + " unmuted", published.sid + " muted"}));
  EXPECT_TRUE(call_->microphone()->muted);
  // One event for each of the last three calls; the event of the first was taken above.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
}

TEST_F(EngineCallTest, AFailedPublishReturnsTheClientsTextAndSendsNothing) {
  session()->publish_error = "publishing timed out";
  EXPECT_EQ(run(call_->set_microphone(true)).error(), "publishing timed out");
  // The slot stays empty after a failure, so a later attempt publishes afresh instead of unmuting
  // a track the server doesn't have.
  EXPECT_FALSE(call_->microphone());
  EXPECT_FALSE(events_.receive(std::chrono::milliseconds(100)));
}

TEST_F(EngineCallTest, TheCameraIsPublishedWithItsCapAndStopsWhenTheSlotEmpties) {
  // The camera is moved into the call, so this shared flag is how the test can still tell whether
  // it was stopped.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto mirror = std::make_shared<std::atomic<bool>>(true);
  auto sink = std::make_shared<testing::RecordingVideoSink>();
  EXPECT_TRUE(run(call_->publish_camera(std::make_unique<Camera>("cam-1", sink, stop, mirror))));
  ASSERT_EQ(session()->published.size(), 1u);
  const auto published = session()->published.front();
  EXPECT_EQ(published.kind, "video");
  EXPECT_EQ(published.name, "camera");
  EXPECT_EQ(published.options.source, TrackSource::Camera);
  ASSERT_TRUE(published.options.video_encoding);
  EXPECT_EQ(published.options.video_encoding->max_bitrate, 1'700'000u);
  EXPECT_EQ(published.options.video_encoding->max_framerate, 30);
  ASSERT_TRUE(call_->camera());
  EXPECT_EQ(call_->camera()->device_id, "cam-1");
  // The same shared flag, not a copy of its value, so a change of the mirror setting reaches the
  // camera that is running.
  EXPECT_EQ(call_->camera()->mirror, mirror);
  EXPECT_FALSE(stop->load());
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));

  run(call_->unpublish_camera());
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(session()->unpublished, std::vector<std::string>{published.sid});
  EXPECT_FALSE(call_->camera());
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));

  run(call_->unpublish_camera());  // nothing to unpublish, still an event
  EXPECT_EQ(session()->unpublished.size(), 1u);
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
}

// The media server's mute and withdrawal are orders: the microphone's slot
// follows them, a muted or withdrawn picture stops at its source.
TEST_F(EngineCallTest, TheServersMutesAndWithdrawalsStopWhatFeedsTheTrack) {
  // Each order goes to the pump; its effect is awaited on the call.
  const auto order = [&](s::Event event) { session()->events.push(std::move(event)); };
  ASSERT_TRUE(run(call_->set_microphone(true)));
  const std::string microphone = session()->published.back().sid;
  order(s::LocalTrackMuted{microphone, true});
  // A mute by the server keeps the track in its slot and marks it as muted; the withdrawal that
  // follows empties the slot.
  EXPECT_TRUE(wait_until([&] { return call_->microphone() && call_->microphone()->muted; }));
  order(s::LocalTrackUnpublished{microphone});
  EXPECT_TRUE(wait_until([&] { return !call_->microphone(); }));

  // One round mutes the camera and the other withdraws it. For a camera both have the same result,
  // because a muted picture must not leave the device running.
  for (const bool withdrawn : {false, true}) {
    // Flags are made anew in each round, since a raised stop flag is not lowered again.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto camera = std::make_unique<Camera>("cam-1", std::make_shared<testing::RecordingVideoSink>(), stop,
                                           std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(run(call_->publish_camera(std::move(camera))));
    const std::string sid = session()->published.back().sid;
    order(s::LocalTrackMuted{"TR_other", true});  // not the camera's: it runs on
    order(s::LocalTrackMuted{microphone, false});  // a slot no longer held: nothing
    EXPECT_TRUE(call_->camera());
    if (withdrawn)
      order(s::LocalTrackUnpublished{sid});
    else
      order(s::LocalTrackMuted{sid, true});
    // Both are awaited: the flag shows that the source was told to stop, the empty slot that the
    // call no longer counts the camera as on.
    EXPECT_TRUE(wait_until([&] { return stop->load() && !call_->camera(); })) << withdrawn;
  }

  ASSERT_TRUE(run(call_->share_screen(false)));
  order(s::LocalTrackUnpublished{session()->published.back().sid});
  EXPECT_TRUE(wait_until([&] { return !call_->screen_sharing(); }));
  EXPECT_FALSE(call_->microphone());
}

TEST_F(EngineCallTest, AFailedCameraPublishStopsTheCamera) {
  session()->publish_error = "no room for a camera";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto camera = std::make_unique<Camera>("cam-1", std::make_shared<testing::RecordingVideoSink>(), stop,
                                         std::make_shared<std::atomic<bool>>(false));
  EXPECT_EQ(run(call_->publish_camera(std::move(camera))).error(), "no room for a camera");
  // The call owned the camera when publishing failed, so it must stop it; otherwise the device
  // would go on capturing for a track nobody receives.
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(call_->camera());
}

TEST_F(EngineCallTest, TheScreenIsPublishedWithTheOptionsOfItsRateAndWithdrawnOnStop) {
  const struct {
    bool theater;
    VideoCap cap;
  } cases[] = {{true, {8'000'000, 60}}, {false, {2'500'000, 15}}};
  for (const auto& [theater, cap] : cases) {
    ASSERT_TRUE(run(call_->share_screen(theater)));
    EXPECT_TRUE(call_->screen_sharing());
    EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
    // Read with back() because the session keeps the publications of both rounds.
    const auto published = session()->published.back();
    EXPECT_EQ(published.kind, "video");
    EXPECT_EQ(published.name, "screen");
    EXPECT_EQ(published.options.source, TrackSource::ScreenShare);
    EXPECT_EQ(published.options.video_encoding, cap) << theater;
    // The theater share is the one that holds its frame rate; the plain share, at 15 frames per
    // second, does not ask for that.
    EXPECT_EQ(published.options.maintain_framerate, theater);
    EXPECT_FALSE(published.options.simulcast);
    EXPECT_TRUE(published.options.dtx && published.options.red);
    EXPECT_TRUE(host_->video_requests.back().screencast);

    EXPECT_TRUE(run(call_->stop_screen_share()));
    EXPECT_EQ(session()->unpublished.back(), published.sid);
    EXPECT_FALSE(call_->screen_sharing());
    EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
  }
  // A share stopped by the user is not reported as ended, and a second stop
  // withdraws nothing.
  EXPECT_FALSE(run(call_->stop_screen_share()));
  // Two from the two rounds above; the third stop added none but still sends its event.
  EXPECT_EQ(session()->unpublished.size(), 2u);
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
  // The share's watcher runs on its own, so a late report would come after the stop has returned.
  // The silence is therefore watched for longer than elsewhere.
  EXPECT_FALSE(events_.receive(std::chrono::milliseconds(700)));
}

TEST_F(EngineCallTest, AFailedSharePublishStopsTheCaptureAndKeepsTheSlotEmpty) {
  session()->publish_error = "no room for a screen";
  EXPECT_EQ(run(call_->share_screen(false)).error(), "no room for a screen");
  // The slot must not be left filled by a share that was never published, or the user would seem
  // to be sharing a screen nobody sees.
  EXPECT_FALSE(call_->screen_sharing());
  EXPECT_FALSE(events_.receive(std::chrono::milliseconds(100)));
}

TEST_F(EngineCallTest, AFilmStopsTheScreenShareAndIsPublishedWithItsOptions) {
  testing::ClipFolder folder;
  ASSERT_TRUE(testing::make_clip(folder / "clip.mkv", {.width = 1280, .height = 720, .seconds = 5}));
  ASSERT_TRUE(run(call_->share_screen(false)));
  // Saved now, because back() will be the film's sound once the film is published.
  const auto screen_sid = session()->published.back().sid;
  call_->set_playback_volume(1.5f);

  ASSERT_TRUE(run(call_->share_film(folder / "clip.mkv")));
  EXPECT_FALSE(call_->screen_sharing());
  ASSERT_EQ(session()->unpublished, std::vector<std::string>{screen_sid});
  // The screen, then the film's picture, then its sound; the indexes below rely on that order.
  ASSERT_EQ(session()->published.size(), 3u);
  const auto picture = session()->published[1];
  const auto sound = session()->published[2];
  EXPECT_EQ(picture.kind, "video");
  EXPECT_EQ(picture.name, "film:clip");
  EXPECT_EQ(picture.options.source, TrackSource::ScreenShare);
  EXPECT_EQ(picture.options.video_encoding, (VideoCap{4'423'680, 60}));
  // One smaller layer beside the full picture, half its width and height: 640x360 for a film of
  // 1280x720.
  EXPECT_EQ(picture.options.simulcast_layers, (std::vector<SimulcastLayer>{{640, 360, {900'000, 30}}}));
  EXPECT_TRUE(picture.options.simulcast && picture.options.dtx && picture.options.red);
  EXPECT_TRUE(picture.options.maintain_framerate);
  EXPECT_EQ(sound.kind, "sound");
  EXPECT_EQ(sound.name, "film:clip");
  EXPECT_EQ(sound.options.source, TrackSource::ScreenShareAudio);
  EXPECT_EQ(sound.options.audio_max_bitrate, 128'000u);
  EXPECT_FALSE(sound.options.video_encoding);
  EXPECT_FALSE(sound.options.dtx || sound.options.red);
  EXPECT_FALSE(sound.options.maintain_framerate);
  // Kept beyond stop_film(), so that the film itself can be asked whether it stopped playing.
  const auto film = call_->film();
  ASSERT_TRUE(film);
  // The user's own film is played with a volume of at most 1, unlike a received film, whose track
  // gets 1.5 unchanged.
  EXPECT_FLOAT_EQ(film->film->volume(), 1.0f);  // the call's 1.5, clamped
  EXPECT_TRUE(film->film->playing());

  run(call_->stop_film());
  EXPECT_FALSE(call_->film());
  EXPECT_FALSE(film->film->playing());
  // Withdrawn in the order of publication, with both of the film's tracks included.
  EXPECT_EQ(session()->unpublished, (std::vector<std::string>{screen_sid, picture.sid, sound.sid}));
  run(call_->stop_film());  // no film: nothing withdrawn
  EXPECT_EQ(session()->unpublished.size(), 3u);
}

TEST_F(EngineCallTest, AFileThatIsNoVideoLeavesTheScreenShareRunning) {
  testing::ClipFolder folder;
  // The temporary stream closes the file at the end of this statement, so the text is on disk
  // before the film is opened.
  std::ofstream(folder / "notes.txt") << "not a video";
  ASSERT_TRUE(run(call_->share_screen(false)));
  EXPECT_EQ(run(call_->share_film(folder / "notes.txt")).error(), "That file can't be read as a video.");
  // The file has to be read as a video before the share is touched: a wrong choice of file must
  // not cost the user the running share.
  EXPECT_TRUE(call_->screen_sharing());
  EXPECT_TRUE(session()->unpublished.empty());
  EXPECT_FALSE(call_->film());
  run(call_->leave());  // the share's watcher holds the call until its slot empties
}

TEST_F(EngineCallTest, DataGoesToEveryoneAsCompactJson) {
  run(call_->send_data("reaction", Json::parse(R"({ "emoji" : "👍", "n": [1, 2] })"), false));
  run(call_->send_data("film", Json("state"), true));
  ASSERT_EQ(session()->data.size(), 2u);
  // The spaces of the input are gone and the emoji is written as plain UTF-8, not as an escape. An
  // empty list of destinations addresses everyone.
  EXPECT_EQ(session()->data[0].payload, R"({"emoji":"👍","n":[1,2]})");
  EXPECT_EQ(session()->data[0].topic, "reaction");
  EXPECT_FALSE(session()->data[0].reliable);
  EXPECT_TRUE(session()->data[0].destinations.empty());
  EXPECT_EQ(session()->data[1].payload, R"("state")");
  EXPECT_TRUE(session()->data[1].reliable);
  // Text that is not UTF-8 can't be written as JSON: nothing goes out, a line says why.
  auto& log = LogLines::fresh();
  run(call_->send_data("reaction", Json("\xFF"), false));
  // Still the two messages from before. The failed one neither throws out of run() nor reaches the
  // session.
  EXPECT_EQ(session()->data.size(), 2u);
  const auto lines = log.lines();
  // The line is matched by its beginning, as the reason after it is the JSON library's own
  // wording.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("WARN data message on reaction not sent: ");
  })) << ::testing::PrintToString(lines);
}

TEST_F(EngineCallTest, LeaveClosesTheSessionAndEmptiesTheTables) {
  auto video = subscribe_video("TR_c", TrackSource::Camera);
  auto film = std::make_shared<testing::ScriptedAudioTrack>();
  convert(s::TrackSubscribed{"TR_f", TrackSource::ScreenShareAudio, "bob", nullptr, film});
  run(call_->leave());
  EXPECT_EQ(session()->closes, 1);
  EXPECT_TRUE(video->stream->closed);
  EXPECT_FALSE(call_->video_feed("TR_c"));
  call_->set_playback_volume(0.1f);
  // The one volume seen is the one applied on subscription; 0.1 came after leaving and reached no
  // track.
  EXPECT_EQ(film->seen().size(), 1u);  // the table no longer holds it

  // Leaving stops the screen share (ParticipantsChanged); the session then
  // reports the client's own disconnect.
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));
  auto ended = events_.receive(wait);
  ASSERT_TRUE(is<CallEvent::Ended>(ended));
  EXPECT_EQ(std::get<CallEvent::Ended>(ended->value).reason, "left");
  // The channel stays open as long as the call exists, so Ended, not a closed channel, is the sign
  // that the meeting is over.
  EXPECT_FALSE(events_.closed());  // the view still holds the call
  run(call_->leave());             // a second leave finds nothing and fails nowhere
  EXPECT_TRUE(is<CallEvent::ParticipantsChanged>(events_.receive(wait)));  // from its stop of the screen share
  // Gives up the fixture's reference to the call. With the call and the pump both gone, nothing
  // can send any more and the channel closes.
  call_.reset();
  // The pump lets go of the channel on its own thread, a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!events_.closed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(events_.closed());
}

TEST_F(EngineCallTest, WithTheReceiverGoneThePumpEndsAtTheNextEventItWouldSend) {
  // Assigning an empty receiver destroys the real one, so the call is left sending to nobody.
  events_ = EventReceiver();
  auto microphone = std::make_shared<testing::ScriptedAudioTrack>();
  // A microphone's subscription gives no event, so the pump doesn't notice the missing receiver
  // here and goes on to the next one.
  session()->events.push(s::TrackSubscribed{"TR_m", TrackSource::Microphone, "bob", nullptr, microphone});
  session()->events.push(s::ActiveSpeakersChanged{{"bob"}});  // applied, then its send fails
  session()->events.push(s::ActiveSpeakersChanged{{"ann"}});  // never taken
  // The pump holds the call while it runs. A count of 1 leaves the fixture's own reference, so the
  // pump has ended.
  ASSERT_TRUE(wait_until([&] { return call_.use_count() == 1; }));
  // Bob's list was stored before its send failed; "ann" would mean that the pump took another
  // event after that.
  EXPECT_EQ(call_->speakers(), std::vector<std::string>{"bob"});
}

}  // namespace
}  // namespace kest::call
