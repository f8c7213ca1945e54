// A video sender's encoder selector: consulted when the picture size changes,
// and the format it picks reaches the encoder factory.
#include <gtest/gtest.h>

#include "engine/codec/software_codecs.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

// Keeps a list of the formats asked for while the software factory does the real work, so the test
// runs with working encoders.
class RecordingEncoderFactory final : public VideoEncoderFactory {
 public:
  explicit RecordingEncoderFactory(std::shared_ptr<Waiter> waiter, std::vector<SdpVideoFormat>* created)
      : waiter_(std::move(waiter)), created_(created) {}
  std::vector<SdpVideoFormat> get_supported_formats() const override { return inner_.get_supported_formats(); }
  std::unique_ptr<VideoEncoder> create(const Environment& env, const SdpVideoFormat& format) override {
    // The format is noted before the encoder is made, so it is listed whatever the inner factory
    // returns.
    waiter_->update([&] { created_->push_back(format); });
    return inner_.create(env, format);
  }

 private:
  SoftwareVideoEncoderFactory inner_;
  std::shared_ptr<Waiter> waiter_;
  // Not owned: the vector lives in the test body and has to outlast the factory.
  std::vector<SdpVideoFormat>* created_;
};

// Proposes a format on a size change alone; bitrate changes and a broken encoder get no proposal.
class SwitchOnResize final : public VideoEncoderFactory::EncoderSelectorInterface {
 public:
  explicit SwitchOnResize(std::shared_ptr<Waiter> waiter, std::vector<SdpVideoFormat>* current)
      : waiter_(std::move(waiter)), current_(current) {}
  void on_current_encoder(const SdpVideoFormat& format) override {
    waiter_->update([&] { current_->push_back(format); });
  }
  std::optional<SdpVideoFormat> on_available_bitrate(int) override { return std::nullopt; }
  std::optional<SdpVideoFormat> on_resolution_change(int, int) override {
    // Both sizes are ignored. The extra parameter makes this format differ from plain VP8, so the
    // test can tell a switch from an encoder that merely stayed.
    return SdpVideoFormat("VP8", {{"x-kest-test", "resized"}});
  }
  std::optional<SdpVideoFormat> on_encoder_broken() override { return std::nullopt; }

 private:
  std::shared_ptr<Waiter> waiter_;
  std::vector<SdpVideoFormat>* current_;
};

TEST(EncoderSelectorTest, ResolutionChangeSwitchesToTheSelectedFormat) {
  auto waiter = std::make_shared<Waiter>();
  // Declared before the factory and the peer, and so destroyed after them, since both recorders
  // write through raw pointers to these vectors.
  std::vector<SdpVideoFormat> created, current;
  PeerConnectionFactoryDependencies deps;
  deps.ice_local_addresses = {"127.0.0.1"};
  deps.video_encoder_factory = std::make_unique<RecordingEncoderFactory>(waiter, &created);
  auto factory = PeerConnectionFactory::create(std::move(deps));
  ASSERT_TRUE(factory);
  Peer peer(factory);
  auto source = std::make_shared<VideoTrackSource>();
  auto sender = peer.pc->add_track(factory->create_video_track("camera", source), {"s"});
  ASSERT_TRUE(sender);
  (*sender)->set_encoder_selector(std::make_shared<SwitchOnResize>(waiter, &current));

  auto small = I420Buffer::create(160, 120);
  small->fill(100, 128, 128);
  source->on_frame(VideoFrame{small, time_micros()});
  // The first encoder has to be reported before the larger picture goes in; otherwise the second
  // frame might not count as a change of size.
  ASSERT_TRUE(waiter->wait_for([&] { return current.size() == 1; }));
  EXPECT_EQ(current[0], SdpVideoFormat("VP8"));

  auto large = I420Buffer::create(320, 240);
  large->fill(100, 128, 128);
  source->on_frame(VideoFrame{large, time_micros()});
  // Only `current` is waited for, so the checks on `created` below rely on an encoder being
  // created before its format is reported.
  ASSERT_TRUE(waiter->wait_for([&] { return current.size() == 2; }));
  SdpVideoFormat resized("VP8", {{"x-kest-test", "resized"}});
  EXPECT_EQ(current[1], resized);
  // One encoder for 160x120 and one for 320x240; an extra creation in between would fail here.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1], resized);
}

}  // namespace
}  // namespace kest::engine::testing
