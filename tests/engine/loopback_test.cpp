// Two peer connections of one engine, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/audio/audio_peers.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

// Gives each test two peers of one factory, wired to each other but not yet negotiated; a test
// adds its tracks or channels first.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = loopback_factory();
    ASSERT_TRUE(factory);
    a = std::make_unique<Peer>(factory);
    b = std::make_unique<Peer>(factory);
    // Checked before the wiring, since a peer without a connection is of no use to the tests.
    ASSERT_TRUE(a->pc && b->pc);
    a->connect_to(b.get());
    b->connect_to(a.get());
  }
  // The peers go before the factory that made them, which is released with the fixture.
  void TearDown() override {
    a.reset();
    b.reset();
  }

  std::shared_ptr<VideoTrack> video_track(const std::string& id, std::shared_ptr<VideoTrackSource> source) {
    return factory->create_video_track(id, std::move(source));
  }

  std::shared_ptr<PeerConnectionFactory> factory;
  std::unique_ptr<Peer> a, b;
};

// Colours pass through a lossy codec, so values are compared with a margin: 81 accepts 73 to 89.
// The test colours lie much further apart than that in at least one plane.
bool near(int actual, int expected) { return std::abs(actual - expected) <= 8; }

TEST_F(LoopbackTest, CarriesVp8VideoAndDataChannelMessagesBothWays) {
  auto source = std::make_shared<VideoTrackSource>();
  auto sender = a->pc->add_track(video_track("camera", source), {"stream-a"});
  ASSERT_TRUE(sender) << sender.error().message();
  auto channel = a->pc->create_data_channel("chat", {});
  ASSERT_TRUE(channel) << channel.error().message();
  ChannelObserver a_messages;
  (*channel)->register_observer(&a_messages);

  auto error = negotiate(*a, *b);
  ASSERT_FALSE(error) << *error;
  auto answer = b->pc->current_local_description();
  ASSERT_TRUE(answer);
  // The first format of an answer's section is the preferred one, and so the codec that will be
  // sent.
  EXPECT_EQ(answer->media()[0].codec_name(answer->media()[0].formats[0]), "VP8");

  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  auto remote = std::dynamic_pointer_cast<VideoTrack>(b->tracks[0]->receiver()->track());
  ASSERT_TRUE(remote);
  ASSERT_EQ(b->tracks[0]->receiver()->streams().size(), 1u);
  EXPECT_EQ(b->tracks[0]->receiver()->streams()[0]->id(), "stream-a");
  FrameSink sink;
  // Attached before the generator starts, so the counted frames include the first one decoded.
  remote->add_or_update_sink(&sink, {});
  FrameGenerator generator(source, 320, 240, 81, 90, 240);
  ASSERT_TRUE(sink.wait_frames(15)) << "frames decoded: " << sink.frames;
  remote->remove_sink(&sink);
  EXPECT_EQ(sink.width, 320);
  EXPECT_EQ(sink.height, 240);
  // The centre is compared because it lies far from the picture's edges; all three planes must
  // match, so a swap of U and V would fail too.
  EXPECT_TRUE(near(sink.centre_y, 81) && near(sink.centre_u, 90) && near(sink.centre_v, 240))
      << sink.centre_y << " " << sink.centre_u << " " << sink.centre_v;
  EXPECT_EQ((*sender)->get_parameters().codecs.front().name, "VP8");

  ASSERT_TRUE(b->waiter.wait_for([&] { return b->channels.size() == 1; }));
  auto b_channel = b->channels[0];
  EXPECT_EQ(b_channel->label(), "chat");
  ChannelObserver b_messages;
  b_channel->register_observer(&b_messages);
  // The channel has to be open before the first send. The wait uses the observer's waiter, as the
  // observer is told of state changes.
  ASSERT_TRUE(a_messages.waiter.wait_for([&] { return (*channel)->state() == DataChannel::State::Open; }));
  ASSERT_TRUE((*channel)->send(DataBuffer::text("hello from a")));
  ASSERT_TRUE(b_messages.waiter.wait_for([&] { return !b_messages.messages.empty(); }));
  EXPECT_EQ(b_messages.messages[0], "hello from a");
  // The text ends in a three-byte UTF-8 character, so the check covers more than plain ASCII.
  ASSERT_TRUE(b_channel->send(DataBuffer::text("hello from b \xE2\x9C\x93")));
  ASSERT_TRUE(a_messages.waiter.wait_for([&] { return !a_messages.messages.empty(); }));
  EXPECT_EQ(a_messages.messages[0], "hello from b \xE2\x9C\x93");
  (*channel)->unregister_observer();
  // Both observers are local objects, so they are detached before the test returns.
  b_channel->unregister_observer();
}

TEST_F(LoopbackTest, UnorderedChannelWithRetransmitLimitReachesThePeerWithItsOptions) {
  DataChannelInit init;
  init.ordered = false;
  // Zero is a real limit, meaning no retransmission at all, and must not be confused with an unset
  // one.
  init.max_retransmits = 0;
  auto channel = a->pc->create_data_channel("lossy", init);
  ASSERT_TRUE(channel) << channel.error().message();
  EXPECT_FALSE((*channel)->ordered());
  EXPECT_EQ((*channel)->max_retransmits(), 0);
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->channels.size() == 1; }));
  // The receiving side never sets these options itself, so the values can only have come over from
  // the sending side.
  EXPECT_FALSE(b->channels[0]->ordered());
  EXPECT_EQ(b->channels[0]->max_retransmits(), 0);

  // A channel may limit retransmissions by count or by time, but not by both, so this one is
  // refused at creation.
  DataChannelInit both;
  both.max_retransmits = 1;
  both.max_retransmit_time = 100;
  auto refused = a->pc->create_data_channel("bad", both);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().type(), RtcErrorType::InvalidParameter);
}

TEST_F(LoopbackTest, RenegotiationAddsThenRemovesATrack) {
  auto first_source = std::make_shared<VideoTrackSource>();
  ASSERT_TRUE(a->pc->add_track(video_track("first", first_source), {"s1"}));
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  FrameSink first_sink;
  auto first_remote = std::dynamic_pointer_cast<VideoTrack>(b->tracks[0]->receiver()->track());
  first_remote->add_or_update_sink(&first_sink, {});
  FrameGenerator first_frames(first_source, 160, 120, 81, 90, 240);
  // Video has to be flowing before the next track is added, so that the renegotiation happens on a
  // live connection.
  ASSERT_TRUE(first_sink.wait_frames(5));

  // Adding a track on the live connection asks for negotiation; the new
  // track's frames arrive after it.
  int needed = a->negotiation_needed;
  auto second_source = std::make_shared<VideoTrackSource>();
  auto second = a->pc->add_track(video_track("second", second_source), {"s2"});
  ASSERT_TRUE(second) << second.error().message();
  // Compared with the count read before the change, since the first track has already asked for a
  // negotiation.
  ASSERT_TRUE(a->waiter.wait_for([&] { return a->negotiation_needed > needed; }));
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 2; }));
  auto second_receiver = b->tracks[1]->receiver();
  EXPECT_EQ(second_receiver->streams()[0]->id(), "s2");
  FrameSink second_sink;
  auto second_remote = std::dynamic_pointer_cast<VideoTrack>(second_receiver->track());
  second_remote->add_or_update_sink(&second_sink, {});
  FrameGenerator second_frames(second_source, 160, 120, 145, 54, 34);
  ASSERT_TRUE(second_sink.wait_frames(5)) << "frames: " << second_sink.frames;
  // The second colour differs from the first, so this also shows that the two streams were not
  // mixed up.
  EXPECT_TRUE(near(second_sink.centre_y, 145) && near(second_sink.centre_u, 54) && near(second_sink.centre_v, 34));

  // Removing it ends the remote track; the first one stays live.
  needed = a->negotiation_needed;
  ASSERT_TRUE(a->pc->remove_track(*second));
  // The sender object stays usable without a track; the late packet step below depends on that.
  EXPECT_EQ((*second)->track(), nullptr);
  ASSERT_TRUE(a->waiter.wait_for([&] { return a->negotiation_needed > needed; }));
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->removed.size() == 1; }));
  // The removal has to name the very receiver that was announced, so that an application can match
  // the two.
  EXPECT_EQ(b->removed[0], second_receiver);
  EXPECT_EQ(second_remote->state(), TrackState::Ended);
  EXPECT_EQ(first_remote->state(), TrackState::Live);
  // The remaining stream keeps arriving over the shared transport.
  int before = 0;
  first_sink.waiter.update([&] { before = first_sink.frames; });
  // The target is relative: with 40 frames seen before, it takes 50. An absolute number could be
  // met by frames from before the removal.
  ASSERT_TRUE(first_sink.wait_frames(before + 10)) << "frames after the removal: " << first_sink.frames - before;

  // A late packet of the removed sender (its encoder fed once more) is
  // dropped and counted at the removed receiver; nothing else stops.
  ASSERT_TRUE((*second)->set_track(video_track("late", second_source)));
  // The second generator still feeds its source, so giving the removed sender a track on that
  // source makes it send again.
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->pc->dropped_packets() > 0; }, 20s));
  // Taking the track away again stops the late packets before the first stream is measured once
  // more.
  ASSERT_TRUE((*second)->set_track(nullptr));
  first_sink.waiter.update([&] { before = first_sink.frames; });
  ASSERT_TRUE(first_sink.wait_frames(before + 10)) << "frames after the late packet: " << first_sink.frames - before;
  first_remote->remove_sink(&first_sink);
  second_remote->remove_sink(&second_sink);
}

TEST_F(LoopbackTest, PublishingAgainReusesTheSectionOfARemovedTrack) {
  auto first_source = std::make_shared<VideoTrackSource>();
  auto first = a->pc->add_track(video_track("first", first_source), {"s1"});
  ASSERT_TRUE(first);
  FrameGenerator red(first_source, 160, 120, 81, 90, 240);
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  // Kept so that the test can check later that the same receiver object comes back.
  auto receiver = b->tracks[0]->receiver();
  FrameSink sink;
  auto remote = std::dynamic_pointer_cast<VideoTrack>(receiver->track());
  remote->add_or_update_sink(&sink, {});
  ASSERT_TRUE(sink.wait_frames(5));

  ASSERT_TRUE(a->pc->remove_track(*first));
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->removed.size() == 1; }));

  // Published again, on the same section, with a new track and stream.
  auto second_source = std::make_shared<VideoTrackSource>();
  FrameGenerator green(second_source, 160, 120, 145, 54, 34);
  auto second = a->pc->add_track(video_track("second", second_source), {"s2"});
  ASSERT_TRUE(second) << second.error().message();
  // The second call returns the first sender again, so its section is reused instead of a new one
  // being added.
  EXPECT_EQ(*second, *first);
  ASSERT_FALSE(negotiate(*a, *b));
  // One transceiver and one section after two tracks: publishing repeatedly does not make the
  // description grow.
  EXPECT_EQ(a->pc->transceivers().size(), 1u);
  EXPECT_EQ(b->pc->remote_description()->media().size(), 1u);
  // The list grows with each announcement and nothing is taken out on removal, so the reused
  // receiver appears as the second entry.
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 2; }));
  EXPECT_EQ(b->tracks[1]->receiver(), receiver);
  EXPECT_EQ(receiver->streams()[0]->id(), "s2");
  // The track object from the first publication is live again, and the sink attached to it keeps
  // working.
  EXPECT_EQ(remote->state(), TrackState::Live);
  // Waits for the new colour and not for a number of frames, as red ones may still arrive. Red's
  // 81/90 is too far from 145/54 to match by mistake.
  ASSERT_TRUE(sink.waiter.wait_for([&] { return near(sink.centre_y, 145) && near(sink.centre_u, 54); }))
      << sink.centre_y << "/" << sink.centre_u << "/" << sink.centre_v;

  // A track replaced on the live sender needs no renegotiation.
  auto third_source = std::make_shared<VideoTrackSource>();
  FrameGenerator blue(third_source, 160, 120, 41, 240, 110);
  // No negotiation follows: the new source has to show up at the receiver by this call alone.
  ASSERT_TRUE((*second)->set_track(video_track("third", third_source)));
  ASSERT_TRUE(sink.waiter.wait_for([&] { return near(sink.centre_y, 41) && near(sink.centre_u, 240); }))
      << sink.centre_y << "/" << sink.centre_u << "/" << sink.centre_v;
  remote->remove_sink(&sink);
}

// As a media server offers a subscriber: the channel's section first, then a
// video, then, while that video is received, an audio section. The answer
// takes the new section onto the transport the others share. webrtcbin
// looked the new section's codecs up on the receive pad of the m-line at its
// transceiver's place in the list (the video's) and refused the section; a
// refused section carries the offerer's fingerprint, so against a server
// with another certificate the answer itself was refused.
TEST(LoopbackRenegotiation, AnAudioSectionOfferedWhileVideoIsReceivedJoinsTheSharedTransport) {
  auto factory = audio_factory(AudioMixer::create());
  ASSERT_TRUE(factory);
  Peer a(factory), b(factory);
  ASSERT_TRUE(a.pc && b.pc);
  a.connect_to(&b);
  b.connect_to(&a);
  // Negotiated before any media, so that the channel's section is the first and the video's place
  // in the transceiver list differs from its place in the description.
  ASSERT_TRUE(a.pc->create_data_channel("_reliable", {}));
  auto failure = negotiate(a, b);
  ASSERT_FALSE(failure) << *failure;

  auto video_source = std::make_shared<VideoTrackSource>();
  FrameGenerator frames(video_source, 160, 120, 81, 90, 240);
  ASSERT_TRUE(a.pc->add_track(factory->create_video_track("camera", video_source), {"s"}));
  failure = negotiate(a, b);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(b.waiter.wait_for([&] { return b.tracks.size() == 1; }));
  FrameSink sink;
  auto video = std::dynamic_pointer_cast<VideoTrack>(b.tracks[0]->receiver()->track());
  video->add_or_update_sink(&sink, {});
  // The audio must be offered while video is really being received, so the test first waits for
  // decoded frames.
  ASSERT_TRUE(sink.wait_frames(5)) << "frames: " << sink.frames;

  auto tone = std::make_shared<ToneSource>(440);
  ASSERT_TRUE(a.pc->add_track(std::make_shared<AudioTrack>("microphone", tone), {"s"}));
  failure = negotiate(a, b);
  // Detached before the assertion below, which would otherwise leave the test early with the track
  // still pointing at a destroyed sink.
  video->remove_sink(&sink);
  ASSERT_FALSE(failure) << *failure;
  auto answer = b.pc->current_local_description();
  ASSERT_TRUE(answer);
  SCOPED_TRACE(answer->to_string());
  // Three sections are expected: the channel, the video and the audio.
  ASSERT_EQ(answer->media().size(), 3u);
  // The added space lets the last id match as a whole word too: " 2 " is found in "group:BUNDLE 0
  // 1 2 ", while " 1 " does not match an id such as 10.
  std::string group;
  for (const auto& line : answer->session_lines())
    if (line.value.starts_with("group:BUNDLE")) group = line.value + " ";
  std::set<std::string> fingerprints;
  for (const auto& section : answer->media()) {
    EXPECT_NE(group.find(" " + section.mid() + " "), std::string::npos) << section.mid() << " is not bundled";
    for (const auto& value : section.attributes("fingerprint")) fingerprints.insert(value);
  }
  // The set drops repeats, so a size of one means that the sections agree on a single certificate.
  EXPECT_EQ(fingerprints.size(), 1u);
  ASSERT_TRUE(b.waiter.wait_for([&] { return b.tracks.size() == 2; }));
  auto audio = std::dynamic_pointer_cast<AudioTrack>(b.tracks[1]->receiver()->track());
  ASSERT_TRUE(audio);
  AudioCollector heard;
  audio->add_sink(&heard);
  // Sound has to arrive as well: an accepted section alone would not show that the shared
  // transport carries it.
  EXPECT_TRUE(heard.wait_seconds(0.5)) << "less than half a second of sound arrived";
  audio->remove_sink(&heard);
}

// Each video section of `offer` names the track of `expected` at its index
// ("<stream> <track>", empty for a section that sends nothing), in its msid
// line and in an msid line for each of its SSRCs; webrtcbin's own names are
// gone.
void expect_named(const SessionDescription& offer, const std::vector<std::string>& expected) {
  const std::string text = offer.to_string();
  // Adds the whole offer to each failure message of this function.
  SCOPED_TRACE(text);
  EXPECT_EQ(text.find("webrtctransceiver"), std::string::npos);
  std::vector<const MediaSection*> videos;
  for (const auto& section : offer.media())
    if (section.media == "video") videos.push_back(&section);
  // The loop indexes both lists together, so unequal sizes have to stop the function here. The
  // calling test itself goes on.
  ASSERT_EQ(videos.size(), expected.size());
  for (size_t i = 0; i < videos.size(); ++i) {
    std::vector<std::string> msid = videos[i]->attributes("msid");
    std::set<std::string> ssrcs;
    std::vector<std::string> ssrc_msid;
    for (const auto& value : videos[i]->attributes("ssrc")) {
      auto space = value.find(' ');
      // For "1234 msid:stream-1 TR_first" the space is at 4: the number is taken from before it,
      // "msid:" is looked for at 5, and the name starts at 10, which is `space + 6`.
      ssrcs.insert(value.substr(0, space));
      if (value.compare(space + 1, 5, "msid:") == 0) ssrc_msid.push_back(value.substr(space + 6));
    }
    if (expected[i].empty()) {
      // A section that sends nothing may still have SSRC lines, but none of them may name a track.
      EXPECT_TRUE(msid.empty() && ssrc_msid.empty()) << "section " << i;
      continue;
    }
    EXPECT_EQ(msid, std::vector<std::string>{expected[i]}) << "section " << i;
    EXPECT_FALSE(ssrcs.empty()) << "section " << i;
    // The set holds each SSRC once, so this asks for exactly one msid line per SSRC: two SSRCs
    // need two equal names, and a repeated or differing line fails.
    EXPECT_EQ(ssrc_msid, std::vector<std::string>(ssrcs.size(), expected[i])) << "section " << i;
  }
}

TEST_F(LoopbackTest, OffersNameEachSentTrackByTheIdsItWasAddedWith) {
  // Once media has flowed webrtcbin writes SSRC lines of its own, naming the
  // track after its transceiver; a media server matches the track by the id
  // it was added with.
  auto first_source = std::make_shared<VideoTrackSource>();
  FrameGenerator red(first_source, 160, 120, 81, 90, 240);
  auto first = a->pc->add_track(video_track("TR_first", first_source), {"stream-1"});
  ASSERT_TRUE(first);
  // This offer is only inspected and never applied; the call to negotiate below makes its own.
  auto offer = create(*a->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  expect_named(**offer, {"stream-1 TR_first"});
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  FrameSink sink;
  auto remote = std::dynamic_pointer_cast<VideoTrack>(b->tracks[0]->receiver()->track());
  remote->add_or_update_sink(&sink, {});
  ASSERT_TRUE(sink.wait_frames(5));

  auto second_source = std::make_shared<VideoTrackSource>();
  FrameGenerator green(second_source, 160, 120, 145, 54, 34);
  ASSERT_TRUE(a->pc->add_track(video_track("TR_second", second_source), {"stream-2"}));
  offer = create(*a->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  expect_named(**offer, {"stream-1 TR_first", "stream-2 TR_second"});
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 2; }));
  // The applied description is checked as well, since the names have to survive being set and not
  // just appear in a fresh offer.
  expect_named(*a->pc->local_description(), {"stream-1 TR_first", "stream-2 TR_second"});

  // A section whose track went names nothing; a track that takes the
  // section over is named by its own ids.
  ASSERT_TRUE(a->pc->remove_track(*first));
  offer = create(*a->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  // The first section keeps its place without a name, so the second track stays at index 1.
  expect_named(**offer, {"", "stream-2 TR_second"});
  ASSERT_FALSE(negotiate(*a, *b));
  auto third_source = std::make_shared<VideoTrackSource>();
  FrameGenerator blue(third_source, 160, 120, 41, 240, 110);
  auto third = a->pc->add_track(video_track("TR_third", third_source), {"stream-3"});
  ASSERT_TRUE(third);
  // The third track gets the freed sender, which is why its name is expected at index 0 below.
  EXPECT_EQ(*third, *first);
  offer = create(*a->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  expect_named(**offer, {"stream-3 TR_third", "stream-2 TR_second"});
  ASSERT_FALSE(negotiate(*a, *b));
  // The sink is still attached to the first remote track, so seeing blue there shows that the
  // section carries the new source.
  ASSERT_TRUE(sink.waiter.wait_for([&] { return near(sink.centre_y, 41) && near(sink.centre_u, 240); }))
      << sink.centre_y << "/" << sink.centre_u << "/" << sink.centre_v;
  // The receiver's stream id must follow the new name, although the receiver itself is the one
  // announced at first.
  EXPECT_EQ(b->tracks[0]->receiver()->streams()[0]->id(), "stream-3");
  remote->remove_sink(&sink);
}

TEST_F(LoopbackTest, AConnectedReceiverThatGetsNothingIsLogged) {
  // Each line is added through a waiter, because the message comes from the running connection
  // while the test waits for it.
  struct Lines : LogSink {
    void on_log_message(std::string_view message, LoggingSeverity) override {
      waiter.update([&] { lines.emplace_back(message); });
    }
    Waiter waiter;
    std::vector<std::string> lines;
  } log;
  logging::add_log_sink(&log, LoggingSeverity::Warning);
  // The sender's source never gives a frame: the remote side says it sends,
  // nothing arrives.
  ASSERT_TRUE(a->pc->add_track(video_track("silent", std::make_shared<VideoTrackSource>()), {"s"}));
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->connection == PeerConnectionState::Connected; }));
  // The section id is needed to look for the message about this very section.
  auto mid = b->pc->transceivers().front()->mid().value_or("");
  bool logged = log.waiter.wait_for(
      [&] {
        // The check runs once a second: on a loaded machine it may first see
        // the quiet after a tick more than 5 s.
        return std::any_of(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
          // The pieces are matched separately, as the time in the middle may be 5 or 6 s.
          return line.find("Connected, but nothing received for ") != std::string::npos &&
                 (line.find(" 5 s on section " + mid) != std::string::npos ||
                  line.find(" 6 s on section " + mid) != std::string::npos) &&
                 line.find(" while the remote side says it sends") != std::string::npos;
        });
      },
      15s);
  // Removed before the check, and so also on failure, because the sink lives on this test's stack.
  logging::remove_log_sink(&log);
  EXPECT_TRUE(logged);
}

// Both sides take new credentials and trickle their candidates again; the
// connection comes back to connected and the video never stops.
TEST_F(LoopbackTest, IceRestartRenewsBothSidesCredentialsAndVideoKeepsFlowing) {
  auto source = std::make_shared<VideoTrackSource>();
  ASSERT_TRUE(a->pc->add_track(video_track("camera", source), {"s"}));
  FrameGenerator frames(source, 320, 240, 81, 90, 240);
  ASSERT_FALSE(negotiate(*a, *b));
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  auto remote = std::dynamic_pointer_cast<VideoTrack>(b->tracks[0]->receiver()->track());
  ASSERT_TRUE(remote);
  FrameSink sink;
  remote->add_or_update_sink(&sink, {});
  ASSERT_TRUE(sink.wait_frames(10));
  // Waits until the connection is up, so that the restart below acts on a connected call and not
  // on one still being set up.
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->connection == PeerConnectionState::Connected; }));

  auto ufrag = [](Peer& peer) { return peer.pc->local_description()->media()[0].attribute("ice-ufrag").value_or(""); };
  const std::string a_before = ufrag(*a), b_before = ufrag(*b);
  size_t a_gathered = 0, b_gathered = 0;
  // The number of candidates before the restart; a larger one afterwards shows that gathering ran
  // again.
  a->waiter.update([&] { a_gathered = a->gathered.size(); });
  b->waiter.update([&] { b_gathered = b->gathered.size(); });
  OfferAnswerOptions restart;
  restart.ice_restart = true;
  // Only the options differ from an ordinary negotiation; the tracks and sections stay as they
  // were.
  ASSERT_FALSE(negotiate(*a, *b, restart));

  // Without this check, a missing ufrag before the restart would let the two comparisons below
  // pass for the wrong reason.
  EXPECT_FALSE(a_before.empty());
  EXPECT_NE(ufrag(*a), a_before);
  EXPECT_NE(ufrag(*b), b_before);
  EXPECT_TRUE(a->waiter.wait_for([&] { return a->gathered.size() > a_gathered; }));
  EXPECT_TRUE(b->waiter.wait_for([&] { return b->gathered.size() > b_gathered; }));
  int seen = 0;
  sink.waiter.update([&] { seen = sink.frames; });
  // Sixty more frames, counted from after the negotiation, so that pictures decoded before the
  // restart do not help to reach the number.
  EXPECT_TRUE(sink.wait_frames(seen + 60)) << "frames after the restart: " << sink.frames - seen;
  // Checked last because the state may leave connected for a while during the restart.
  EXPECT_TRUE(a->waiter.wait_for([&] { return a->connection == PeerConnectionState::Connected; }));
  EXPECT_TRUE(b->waiter.wait_for([&] { return b->connection == PeerConnectionState::Connected; }));
  remote->remove_sink(&sink);
}

TEST_F(LoopbackTest, RefusedOperationsAnswerWithErrorValues) {
  // The candidate itself is well formed. It is refused because no remote description has been set,
  // as the error type shows.
  auto candidate = IceCandidate::parse("0", 0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  // The result comes through a callback, so the test blocks on a future until it has been
  // delivered.
  std::promise<RtcErrorOr<void>> added;
  a->pc->add_ice_candidate(std::move(*candidate), [&](RtcErrorOr<void> r) { added.set_value(r); });
  auto outcome = added.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().type(), RtcErrorType::InvalidState);

  auto sender = a->pc->add_track(video_track("t", std::make_shared<VideoTrackSource>()), {});
  ASSERT_TRUE(sender);
  auto parameters = (*sender)->get_parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  // The number of encodings is fixed when the sender is made, so a second one is refused even
  // though it is an exact copy.
  parameters.encodings.push_back(parameters.encodings[0]);
  EXPECT_EQ((*sender)->set_parameters(parameters).error().type(), RtcErrorType::InvalidModification);
  // Back to the single encoding: the same parameters with just a changed bitrate limit are
  // accepted and read back.
  parameters.encodings.resize(1);
  parameters.encodings[0].max_bitrate_bps = 300'000;
  EXPECT_TRUE((*sender)->set_parameters(parameters));
  EXPECT_EQ((*sender)->get_parameters().encodings[0].max_bitrate_bps, 300'000);

  // A codec the engine does not offer; a preference for it is refused and not quietly ignored.
  RtpCodecCapability h265;
  h265.name = "H265";
  h265.kind = MediaType::Video;
  h265.clock_rate = 90000;
  auto transceiver = a->pc->transceivers().front();
  EXPECT_EQ(transceiver->set_codec_preferences({h265}).error().type(), RtcErrorType::InvalidModification);
  // The id is assigned by negotiation, so there is none at this point.
  EXPECT_FALSE(transceiver->mid());

  a->pc->close();
  EXPECT_EQ(a->pc->signaling_state(), SignalingState::Closed);
  // After close, new channels are answered with an error value too.
  EXPECT_FALSE(a->pc->create_data_channel("late", {}));
}

TEST_F(LoopbackTest, CodecPreferencesChooseTheSentCodec) {
  auto source = std::make_shared<VideoTrackSource>();
  auto sender = a->pc->add_track(video_track("camera", source), {"s"});
  ASSERT_TRUE(sender);
  auto capabilities = factory->get_rtp_sender_capabilities(MediaType::Video);
  ASSERT_GE(capabilities.codecs.size(), 3u);
  // Each pass replaces the preference set before it, so H264, the last one, has to win over VP9.
  for (const char* name : {"VP9", "H264"}) {
    SCOPED_TRACE(name);
    // Preferences are taken from the factory's own capabilities, since a codec outside them is
    // refused.
    auto codec = std::find_if(capabilities.codecs.begin(), capabilities.codecs.end(),
                              [&](const auto& c) { return c.name == name; });
    ASSERT_NE(codec, capabilities.codecs.end());
    ASSERT_TRUE(a->pc->transceivers().front()->set_codec_preferences({*codec}));
  }
  auto error = negotiate(*a, *b);
  ASSERT_FALSE(error) << *error;
  auto answer = b->pc->current_local_description();
  EXPECT_EQ(answer->media()[0].codec_name(answer->media()[0].formats[0]), "H264");
  ASSERT_TRUE(b->waiter.wait_for([&] { return b->tracks.size() == 1; }));
  FrameSink sink;
  auto remote = std::dynamic_pointer_cast<VideoTrack>(b->tracks[0]->receiver()->track());
  remote->add_or_update_sink(&sink, {});
  FrameGenerator frames(source, 320, 240, 41, 240, 110);
  ASSERT_TRUE(sink.wait_frames(5)) << sink.frames;
  // The decoded colour shows that H264 works from end to end and was not just named in the answer.
  EXPECT_TRUE(near(sink.centre_y, 41) && near(sink.centre_u, 240) && near(sink.centre_v, 110));
  remote->remove_sink(&sink);
}

// A section whose only codec this engine cannot take (H265 here) is refused
// with port 0, without the offer's a=bundle-only (which would make it read as
// accepted) and with this side's transport attributes, never the offerer's;
// both sides take the answer, the other section's video flows, and only its
// track is announced. (Both peers of one process share a certificate;
// ChromiumRefusedSectionTest shows the fingerprints of two.)
TEST_F(LoopbackTest, AnswerRefusingASectionPutsItsOwnTransportOnItAndBothSidesTakeIt) {
  auto source = std::make_shared<VideoTrackSource>();
  ASSERT_TRUE(a->pc->add_track(video_track("camera", source), {"s1"}));
  ASSERT_TRUE(a->pc->add_track(video_track("screen", std::make_shared<VideoTrackSource>()), {"s2"}));
  auto offer = create(*a->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  // Copied before the offer is moved into the connection, because the edited version for the other
  // peer is built from it.
  auto offered = loopback_only(**offer);
  ASSERT_TRUE(set(*a->pc, true, std::move(*offer)));
  ASSERT_EQ(offered->media().size(), 2u);
  // The offerer's ufrag, kept to prove later that the answer did not repeat it.
  const auto offer_ufrag = offered->media()[1].attribute("ice-ufrag");
  ASSERT_TRUE(offer_ufrag);

  // Only section 1 is changed; the camera's section 0 stays acceptable. The next check makes sure
  // that the edit took effect.
  auto h265_offer = with_only_codec(*offered, 1, "H265");
  ASSERT_EQ(h265_offer->media()[1].codec_name(h265_offer->media()[1].formats[0]), "H265");

  auto taken = set(*b->pc, false, std::move(h265_offer));
  ASSERT_TRUE(taken) << taken.error().message();
  // This test applies the descriptions one at a time, so it also has to tell each peer itself that
  // its remote description is set.
  b->remote_description_set();
  auto answer = create(*b->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  // Setting the answer takes ownership of it, so a copy is kept for the checks below.
  auto answer_copy = (*answer)->clone();
  auto set_local = set(*b->pc, true, std::move(*answer));
  ASSERT_TRUE(set_local) << set_local.error().message() << "\n" << answer_copy->to_string();

  const auto& kept = answer_copy->media()[0];
  const auto& refused = answer_copy->media()[1];
  EXPECT_FALSE(kept.rejected());
  EXPECT_TRUE(refused.rejected());
  EXPECT_FALSE(refused.attribute("bundle-only"));
  // The refused section stays in the answer under the offered id: an answer has to match the offer
  // section by section.
  EXPECT_EQ(refused.mid(), offered->media()[1].mid());
  ASSERT_TRUE(kept.attribute("fingerprint"));
  // Exactly one fingerprint, equal to that of the accepted section; a second line left over from
  // the offer would fail.
  EXPECT_EQ(refused.attributes("fingerprint"), std::vector{*kept.attribute("fingerprint")});
  EXPECT_EQ(refused.attribute("ice-ufrag"), kept.attribute("ice-ufrag"));
  EXPECT_NE(refused.attribute("ice-ufrag"), offer_ufrag);
  // "actpass" leaves the choice of DTLS role open and belongs in offers; an answer has to settle
  // on one role.
  EXPECT_NE(refused.attribute("setup"), std::optional<std::string>("actpass"));

  ASSERT_TRUE(b->wait_gathering_complete());
  auto accepted = set(*a->pc, false, loopback_only(*b->local_description_with_candidates()));
  ASSERT_TRUE(accepted) << accepted.error().message();
  a->remote_description_set();
  std::shared_ptr<RtpTransceiver> receiving;
  ASSERT_TRUE(b->waiter.wait_for([&] {
    for (const auto& t : b->tracks)
      if (t->mid() == kept.mid()) receiving = t;
    return receiving != nullptr;
  }));
  // The refused section never carries media: no track is announced for it
  // (nor announced and withdrawn), only the accepted one's.
  std::vector<std::string> announced;
  std::size_t withdrawn = 0;
  b->waiter.update([&] {
    // A transceiver without an id falls back to the id it was offered with, so an announcement of
    // the refused section would still be noticed.
    for (const auto& t : b->tracks) announced.push_back(t->mid().value_or(t->offered_mid));
    withdrawn = b->removed.size();
  });
  EXPECT_EQ(std::ranges::count(announced, kept.mid()), 1);
  EXPECT_EQ(std::ranges::count(announced, refused.mid()), 0);
  // Zero removals rules out that the refused track was announced briefly and then withdrawn.
  EXPECT_EQ(withdrawn, 0u);
  FrameSink sink;
  auto remote = std::dynamic_pointer_cast<VideoTrack>(receiving->receiver()->track());
  remote->add_or_update_sink(&sink, {});
  // Only the camera's source is fed, as the other track belongs to the refused section.
  FrameGenerator frames(source, 320, 240, 81, 90, 240);
  ASSERT_TRUE(sink.wait_frames(5)) << sink.frames;
  EXPECT_TRUE(near(sink.centre_y, 81) && near(sink.centre_u, 90) && near(sink.centre_v, 240));
  remote->remove_sink(&sink);
}

}  // namespace
}  // namespace kest::engine::testing
