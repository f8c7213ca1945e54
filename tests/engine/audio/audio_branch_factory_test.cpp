/*
 * Checks what the audio branch factory offers, which codecs and tracks its send branches accept,
 * and how long a remote track stays in the mixer. The fixture builds one mixer and hands it to the
 * factory. That shared mixer lets a test create a track through the factory and watch the effect
 * in the mixer's source count.
 */
#include "engine/audio/audio_branch_factory.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace kest::engine {
namespace {

class AudioBranchFactoryTest : public ::testing::Test {
 protected:
  // GStreamer must be initialised before the tests create elements. A fatal failure here makes
  // gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr)); }
  std::shared_ptr<AudioMixer> mixer_ = AudioMixer::create();
  // Declared after mixer_ because members initialise in declaration order and the factory takes
  // that pointer.
  AudioBranchFactory factory_{nullptr, mixer_};
};

TEST_F(AudioBranchFactoryTest, OffersStereoOpus) {
  auto codecs = factory_.codecs();
  ASSERT_EQ(codecs.size(), 1u);
  EXPECT_EQ(codecs[0].name, "opus");
  EXPECT_EQ(codecs[0].kind, MediaType::Audio);
  EXPECT_EQ(codecs[0].clock_rate, 48000);
  EXPECT_EQ(codecs[0].num_channels, 2);
  EXPECT_EQ(factory_.kind(), MediaType::Audio);
}

TEST_F(AudioBranchFactoryTest, SendsOnlyOpusFromAudioTracks) {
  auto branch = factory_.create_send_branch(factory_.codecs()[0]);
  ASSERT_NE(branch, nullptr);
  GstPad* src = gst_element_get_static_pad(branch->element(), "src");
  EXPECT_NE(src, nullptr);
  // gst_element_get_static_pad returns a new reference, which the caller has to release.
  if (src) gst_object_unref(src);
  EXPECT_NE(branch->ssrc(), 0u);
  auto video = std::make_shared<VideoTrack>("camera", std::make_shared<VideoTrackSource>());
  EXPECT_FALSE(branch->set_track(video));
  auto audio = std::dynamic_pointer_cast<AudioTrack>(factory_.create_remote_track("a"));
  EXPECT_TRUE(branch->set_track(audio));
  EXPECT_TRUE(branch->set_track(nullptr));

  RtpEncodingParameters encoding;
  encoding.max_bitrate_bps = 0;
  EXPECT_FALSE(branch->set_encoding(encoding));
  encoding.max_bitrate_bps = 32000;
  EXPECT_TRUE(branch->set_encoding(encoding));
  EXPECT_EQ(branch->encoding().max_bitrate_bps, 32000);

  RtpCodecCapability pcmu;
  pcmu.name = "PCMU";
  pcmu.kind = MediaType::Audio;
  EXPECT_EQ(factory_.create_send_branch(pcmu), nullptr);
}

TEST_F(AudioBranchFactoryTest, RemoteTracksPlayThroughTheMixerWhileTheyLive) {
  auto track = std::dynamic_pointer_cast<AudioTrack>(factory_.create_remote_track("remote"));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->id(), "remote");
  EXPECT_EQ(mixer_->source_count(), 1u);
  EXPECT_NE(factory_.create_receive_branch("OPUS", track), nullptr);
  EXPECT_NE(factory_.create_receive_branch("opus", track), nullptr);
  EXPECT_EQ(factory_.create_receive_branch("VP8", track), nullptr);
  // The receive branches above were temporaries, so this drops the test's last reference; the
  // count reaches 0 only if nothing else keeps the track alive.
  track.reset();
  EXPECT_EQ(mixer_->source_count(), 0u);
}

}  // namespace
}  // namespace kest::engine
