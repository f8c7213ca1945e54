// Chromium offering as a media server does to a subscriber: video sections
// sendonly and a "_reliable" data channel; sections turned inactive when a
// track is unsubscribed and turned back on, with a new track and stream, when
// another is subscribed. After every step every sending section decodes its
// colour here and the data channel still carries messages.
#include <algorithm>
#include <map>

#include "engine/chromium_fixture.hpp"

namespace kest::engine::testing {
namespace {

// `server.offer()` offers the current state; `server.step(action, index,
// colour)` changes it first. Sections are addressed by their index in
// `server.transceivers`.
constexpr std::string_view kServerScript = R"JS(
const args = arguments, done = args[args.length - 1];
(async () => {
  if (!window.server) {
    const pc = new RTCPeerConnection();
    const paint = rgb => paintedStream(160, 120, rgb).getVideoTracks()[0];
    const channel = pc.createDataChannel('_reliable', {ordered: true});
    channel.onmessage = m => channel.send('echo:' + m.data);
    window.server = {pc, paint, transceivers: []};
  }
  const {pc, paint, transceivers} = server;
  const [action, index, colour] = [args[0], args[1], args[2]];
  if (action === 'add') {
    transceivers.push(pc.addTransceiver(paint(colour), {direction: 'sendonly', streams: [new MediaStream()]}));
  } else if (action === 'inactive') {
    transceivers[index].direction = 'inactive';
  } else if (action === 'reuse') {
    const sender = transceivers[index].sender;
    if (sender.track) sender.track.stop();
    await sender.replaceTrack(paint(colour));
    sender.setStreams(new MediaStream());
    transceivers[index].direction = 'sendonly';
  }
  if (action !== 'answer') {
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise(resolve => {
      if (pc.iceGatheringState === 'complete') return resolve();
      pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') resolve(); };
    });
    return done({sdp: pc.localDescription.sdp, mids: transceivers.map(t => t.mid)});
  }
  await pc.setRemoteDescription({type: 'answer', sdp: args[1]});
  done({ok: true});
})().catch(e => done({error: String(e)}));
)JS";

// A canvas colour and how its decoded picture shows it, in whichever YUV
// matrix Chromium chose: which chroma side dominates.
struct Colour {
  std::array<int, 3> rgb;
  bool (*shows)(int y, int u, int v);
};
const Colour kRed{{255, 0, 0}, [](int, int u, int v) { return v > 200 && u < 128; }};
const Colour kGreen{{0, 255, 0}, [](int y, int u, int v) { return y > 100 && u < 100 && v < 100; }};
const Colour kBlue{{0, 0, 255}, [](int, int u, int v) { return u > 200 && v < 150; }};
const Colour kColours[] = {kRed, kGreen, kBlue};

struct Step {
  std::string action;  // "add", "inactive" or "reuse"
  int index;
  Colour colour;
};

class MediaServerOfferTest : public ChromiumFixture {
 protected:
  std::shared_ptr<PeerConnectionFactory> make_factory() override { return loopback_factory(); }

  // One offer from the server, answered here; then checks every section.
  void apply(const Step& step) {
    SCOPED_TRACE(step.action + " " + std::to_string(step.index));
    auto offer = run(kServerScript, {step.action, step.index, step.colour.rgb});
    ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
    auto parsed = SessionDescription::parse(SdpType::Offer, offer["sdp"].get<std::string>());
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));
    auto answer = create(*peer->pc, false);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
    ASSERT_TRUE(peer->wait_gathering_complete());
    auto taken = run(kServerScript, {"answer", peer->local_description_with_candidates()->to_string()});
    ASSERT_TRUE(taken.value("ok", false)) << taken.dump();

    const auto mids = offer["mids"].get<std::vector<std::string>>();
    if (step.action == "inactive")
      sending.erase(mids[step.index]);
    else
      sending[mids[step.index]] = step.colour;
    for (const auto& [mid, colour] : sending) expect_decoding(mid, colour);
    expect_channel_echoes();
  }

  // New frames of `colour` arrive on the receiver of section `mid`.
  void expect_decoding(const std::string& mid, const Colour& colour) {
    std::shared_ptr<RtpReceiver> receiver;
    for (const auto& t : peer->pc->transceivers())
      if (t->mid() == mid) receiver = t->receiver();
    ASSERT_TRUE(receiver) << "no receiver for section " << mid;
    auto& sink = sinks[mid];
    if (!sink) {
      sink = std::make_unique<FrameSink>();
      std::dynamic_pointer_cast<VideoTrack>(receiver->track())->add_or_update_sink(sink.get(), {});
    }
    EXPECT_EQ(receiver->track()->state(), TrackState::Live) << mid;
    int before = 0;
    sink->waiter.update([&] { before = sink->frames; });
    bool decoded = sink->waiter.wait_for(
        [&] { return sink->frames >= before + 3 && colour.shows(sink->centre_y, sink->centre_u, sink->centre_v); },
        20s);
    EXPECT_TRUE(decoded) << "section " << mid << ": " << sink->frames - before << " frames, last " << sink->centre_y
                         << "/" << sink->centre_u << "/" << sink->centre_v;
  }

  void expect_channel_echoes() {
    if (!channel) {
      ASSERT_TRUE(peer->waiter.wait_for([&] { return !peer->channels.empty(); }));
      channel = peer->channels.front();
      EXPECT_EQ(channel->label(), "_reliable");
      channel->register_observer(&messages);
      ASSERT_TRUE(messages.waiter.wait_for([&] { return channel->state() == DataChannel::State::Open; }));
    }
    const std::string text = "ping " + std::to_string(++pings);
    ASSERT_TRUE(channel->send(DataBuffer::text(text)));
    EXPECT_TRUE(messages.waiter.wait_for(
        [&] {
          return std::find(messages.messages.begin(), messages.messages.end(), "echo:" + text) !=
                 messages.messages.end();
        },
        20s))
        << text;
  }

  void TearDown() override {
    if (channel) channel->unregister_observer();
    for (const auto& t : peer ? peer->pc->transceivers() : std::vector<std::shared_ptr<RtpTransceiver>>{})
      if (auto mid = t->mid(); mid && sinks.contains(*mid))
        std::dynamic_pointer_cast<VideoTrack>(t->receiver()->track())->remove_sink(sinks[*mid].get());
    ChromiumFixture::TearDown();
  }

  std::map<std::string, Colour> sending;
  std::map<std::string, std::unique_ptr<FrameSink>> sinks;
  std::shared_ptr<DataChannel> channel;
  ChannelObserver messages;
  int pings = 0;
};

TEST_F(MediaServerOfferTest, SectionsTurnedOffAndOnKeepEveryStreamFlowingForFiftyCycles) {
  const Step table[] = {
      {"add", 0, kRed},      {"add", 1, kGreen},  // two video sections (the channel rides along)
      {"inactive", 1, kRed},                      // unsubscribed
      {"reuse", 1, kBlue},                        // subscribed again: new track and stream
      {"add", 2, kGreen},                         // a new section
      {"inactive", 0, kRed},                      // another unsubscribed
  };
  for (const auto& step : table) {
    apply(step);
    if (HasFatalFailure() || HasFailure()) return;
  }
  // As a media server moves subscriptions: the section turned off last is
  // reused for the next track, another one is turned off.
  int off = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int next_off = (off + 1) % 3;
    apply({"reuse", off, kColours[cycle % 3]});
    apply({"inactive", next_off, kRed});
    if (HasFailure()) return;
    off = next_off;
  }
  // Reuse, not growth: three video sections and the channel's.
  EXPECT_EQ(peer->pc->local_description()->media().size(), 4u);
  EXPECT_EQ(peer->pc->transceivers().size(), 3u);
}

// A section the server offers in a codec this engine cannot take (H265 here)
// is refused. Chromium's certificate is not ours: the answer must name only
// ours, also on the refused section, for this engine and Chromium to take it;
// the other sections go on, and no track is announced for the refused one.
TEST_F(MediaServerOfferTest, ASectionInACodecWeCannotTakeIsRefusedAndTheOthersGoOn) {
  apply({"add", 0, kRed});
  if (HasFatalFailure()) return;
  auto offer = run(kServerScript, {"add", 1, kGreen.rgb});
  ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
  auto parsed = SessionDescription::parse(SdpType::Offer, offer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  const auto mids = offer["mids"].get<std::vector<std::string>>();
  const auto index = (*parsed)->mline_index(mids[1]);
  ASSERT_TRUE(index);
  const auto theirs = (*parsed)->media()[*index].attribute("fingerprint");
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(set(*peer->pc, false, with_only_codec(*loopback_only(**parsed), *index, "H265")));
  auto answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  auto written = (*answer)->clone();
  auto taken_here = set(*peer->pc, true, std::move(*answer));
  ASSERT_TRUE(taken_here) << taken_here.error().message() << "\n" << written->to_string();

  EXPECT_TRUE(written->media()[*index].rejected());
  const auto ours = written->media()[0].attribute("fingerprint");
  ASSERT_TRUE(ours);
  EXPECT_NE(ours, theirs);
  for (const auto& section : written->media())
    EXPECT_EQ(section.attributes("fingerprint"), std::vector{*ours}) << section.mid();

  ASSERT_TRUE(peer->wait_gathering_complete());
  auto taken = run(kServerScript, {"answer", peer->local_description_with_candidates()->to_string()});
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();
  expect_decoding(mids[0], kRed);
  expect_channel_echoes();
  // Only the sections that carry media have tracks: none was announced (nor
  // withdrawn) for the refused one.
  std::vector<std::string> announced;
  std::size_t withdrawn = 0;
  peer->waiter.update([&] {
    for (const auto& t : peer->tracks) announced.push_back(t->mid().value_or(t->offered_mid));
    withdrawn = peer->removed.size();
  });
  EXPECT_EQ(std::ranges::count(announced, mids[0]), 1);
  EXPECT_EQ(std::ranges::count(announced, mids[1]), 0);
  EXPECT_EQ(withdrawn, 0u);
}

}  // namespace
}  // namespace kest::engine::testing
