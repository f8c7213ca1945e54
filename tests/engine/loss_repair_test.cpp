// Loss repair for video: offers and answers carry generic NACK and an RTX
// payload for each video codec, and through a link that loses packets toward
// the receiver, the receiver asks for what it lost and the sender resends it
// as RTX while the picture goes on.
#include <gtest/gtest.h>

#include "engine/simulated_link.hpp"

namespace kest::engine::testing {
namespace {

// A codec's payload type in a section, that of its RTX ("" when absent) and
// whether it takes generic NACK.
struct Repair {
  std::string codec, rtx;
  bool nack = false;
};
Repair repair_of(const MediaSection& section, std::string_view codec_name) {
  Repair repair;
  for (const auto& map : section.attributes("rtpmap")) {
    const auto pt = map.substr(0, map.find(' '));
    if (section.codec_name(pt) == codec_name) repair.codec = pt;
  }
  for (const auto& fmtp : section.attributes("fmtp"))
    if (!repair.codec.empty() && fmtp.ends_with(" apt=" + repair.codec)) {
      const auto pt = fmtp.substr(0, fmtp.find(' '));
      if (section.codec_name(pt) == "rtx") repair.rtx = pt;
    }
  for (const auto& fb : section.attributes("rtcp-fb"))
    if (fb == repair.codec + " nack") repair.nack = true;
  return repair;
}

TEST(LossRepairTest, VideoOffersAndAnswersNackAndRtx) {
  auto factory = loopback_factory();
  ASSERT_TRUE(factory);
  Peer offerer(factory), answerer(factory);
  auto source = std::make_shared<VideoTrackSource>();
  ASSERT_TRUE(offerer.pc->add_track(factory->create_video_track("camera", source), {"s"}));
  ASSERT_EQ(negotiate(offerer, answerer), std::nullopt);
  for (auto* peer : {&offerer, &answerer}) {
    const auto description = peer->pc->local_description();
    ASSERT_TRUE(description);
    const char* side = peer == &offerer ? "offer" : "answer";
    ASSERT_EQ(description->media().size(), 1u) << side;
    const auto repair = repair_of(description->media()[0], "VP8");
    EXPECT_FALSE(repair.codec.empty()) << side;
    EXPECT_TRUE(repair.nack) << side << ": no generic NACK for VP8";
    EXPECT_FALSE(repair.rtx.empty()) << side << ": no RTX for VP8";
  }
}

// Without repair each lost packet breaks a frame and costs a keyframe round
// trip: about a dozen keyframes in these 8 s; with it the receiver asks for the
// packet and the sender resends it as RTX from its history.
TEST(LossRepairTest, ThroughALinkLosingThreePercentLostPacketsAreResentWithoutKeyframes) {
  NoiseCall call;
  ASSERT_EQ(call.start(1'000'000), std::nullopt);
  const auto offer = call.sender->pc->local_description();
  ASSERT_TRUE(offer);
  const auto repair = repair_of(offer->media()[0], "VP8");
  ASSERT_FALSE(repair.rtx.empty()) << offer->to_string();
  const int rtx = std::stoi(repair.rtx);

  int frames = 0;
  call.sink.waiter.update([&] { frames = call.sink.frames; });
  const int sent = call.rate->frames();
  const int key_frames = call.rate->key_frames();
  const int resent = call.link.sent_packets(rtx);
  call.link.drop(0.03);
  std::this_thread::sleep_for(8s);
  call.link.drop(0);
  int decoded = 0;
  call.sink.waiter.update([&] { decoded = call.sink.frames - frames; });
  EXPECT_GE(call.link.sent_packets(rtx) - resent, 10) << "lost packets resent as RTX";
  EXPECT_LE(call.rate->key_frames() - key_frames, 4) << "keyframes asked for after losses";
  EXPECT_GE(decoded, (call.rate->frames() - sent) * 9 / 10) << "frames lost on the way";
}

}  // namespace
}  // namespace kest::engine::testing
