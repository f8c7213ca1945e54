// Pre-encoded VP8 from an IVF file, sent by a sender pinned to the
// pass-through backend: the receiver gets the file's frames byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge_peers.hpp"
#include "rtc/bridge/encoded_video_frame_buffer.hpp"

namespace kest::rtc::bridge::testing {
namespace {

using Unit = std::vector<std::uint8_t>;

// A VP8 IVF clip made by ffmpeg, split into its frames.
std::vector<Unit> vp8_ivf_frames(int count) {
  // The process id keeps test processes running side by side from overwriting each other's clip.
  const auto path = std::filesystem::temp_directory_path() / ("kest-bridge-" + std::to_string(::getpid()) + ".ivf");
  // With -g 10 a key frame comes at least every ten frames, so a clip of 30 holds several places
  // where a receiver can start or recover. The size matches the 320 by 240 that UnitPusher puts on
  // its buffers.
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v " +
                              std::to_string(count) + " -c:v libvpx -g 10 -b:v 300k -f ivf " + path.string();
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  const Unit file((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  std::vector<Unit> frames;
  if (file.size() < 32 || std::string(file.begin(), file.begin() + 4) != "DKIF") return {};
  // An IVF file has a 32-byte header, then for each frame a 12-byte header whose first four bytes
  // give the payload size, low byte first. A size of 528 at offset 32 puts the payload at 44 to
  // 571 and the next header at 572.
  for (std::size_t at = 32; at + 12 <= file.size();) {
    // The top byte is widened before the shift: as an int, a value of 0x80 or more shifted by 24
    // would not fit.
    const std::size_t size = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::size_t(file[at + 3]) << 24;
    if (at + 12 + size > file.size()) break;
    frames.emplace_back(file.begin() + at + 12, file.begin() + at + 12 + size);
    at += 12 + size;
  }
  return frames;
}

// The receiver's encoded frames as they arrive, before decoding.
class ReceivedUnits final : public engine::FrameTransformerInterface {
 public:
  // Copies the bytes out before the frame is moved on, then passes the frame to the engine's
  // callback so that it continues on its way. The list units is touched only through waiter, which
  // the test thread uses too.
  void transform(std::unique_ptr<engine::TransformableFrameInterface> frame) override {
    const auto data = frame->get_data();
    waiter.update([&] { units.emplace_back(data.begin(), data.end()); });
    std::shared_ptr<engine::TransformedFrameCallback> callback;
    {
      // The callback is copied under the lock and called after it is released, so a callback that
      // registers another one cannot block on this mutex, and the copy keeps it alive during the
      // call.
      std::lock_guard lock(mutex_);
      callback = callback_;
    }
    if (callback) callback->on_transformed_frame(std::move(frame));
  }
  void register_transformed_frame_callback(std::shared_ptr<engine::TransformedFrameCallback> callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  void register_transformed_frame_sink_callback(std::shared_ptr<engine::TransformedFrameCallback> callback,
                                                std::uint32_t) override {
    register_transformed_frame_callback(std::move(callback));
  }

  Waiter waiter;
  std::vector<Unit> units;

 private:
  std::mutex mutex_;
  std::shared_ptr<engine::TransformedFrameCallback> callback_;
};

// Pushes the clip's access units round and round at 30 fps, as a producer
// of pre-encoded video does.
class UnitPusher {
 public:
  // The thread captures its own copies of the source pointer and the clip. The clip must not be
  // empty, nor any unit in it: the index is taken modulo its size and each unit's first byte is
  // read.
  UnitPusher(std::shared_ptr<engine::VideoTrackSource> source, const std::vector<Unit>& units) {
    thread_ = std::thread([this, source, units] {
      auto next = std::chrono::steady_clock::now();
      for (std::uint64_t sequence = 0; !stop_; ++sequence) {
        const Unit& unit = units[sequence % units.size()];
        // In VP8 the lowest bit of a frame's first byte is 0 for a key frame and 1 for a delta
        // frame.
        const bool key = (unit[0] & 1) == 0;
        auto buffer = std::make_shared<EncodedVideoFrameBuffer>(EncodedCodec::VP8,
                                                                key ? EncodedFrameKind::Key : EncodedFrameKind::Delta,
                                                                std::make_shared<const Unit>(unit), 320, 240);
        buffer->source = source.get();
        // The sequence runs on when the clip wraps: number 30 carries unit 0 of a 30-frame clip.
        // Using the clip index instead would look like a gap on every round.
        buffer->sequence = sequence;
        source->on_frame(engine::VideoFrame{buffer, engine::time_micros()});
        // Sleeps until points on a fixed 33 ms schedule, so the time spent in on_frame does not
        // add up from frame to frame.
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~UnitPusher() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(BridgePreencodedVideo, ThePassThroughBackendCarriesAnIvfClipsFramesUnchanged) {
  const auto clip = vp8_ivf_frames(30);
  ASSERT_EQ(clip.size(), 30u) << "ffmpeg could not make the VP8 clip";
  auto factory = loopback_factory();
  BridgePeer a(*factory), b(*factory);
  a.connect_to(&b);
  b.connect_to(&a);
  auto source = std::make_shared<engine::VideoTrackSource>();
  auto sent = a.pc->add_transceiver(factory->create_video_track("film", source), {1, {"film"}, {}});
  ASSERT_TRUE(sent);
  ASSERT_FALSE(negotiate(a, b));
  ASSERT_TRUE(b.events->waiter.wait_for([&] { return b.events->tracks.size() == 1; }));
  auto received = std::make_shared<ReceivedUnits>();
  // The transformer is in place before the pusher starts, so it is there for the first units to
  // arrive.
  b.events->tracks[0]->receiver()->engine_object()->set_frame_transformer(received);

  UnitPusher pusher(source, clip);
  (*sent)->sender()->set_video_encoder_backend(VideoEncoderBackend::Preencoded);
  // Forty is more than the clip's thirty frames, so the comparison below also covers the step from
  // the end of the clip back to its start.
  ASSERT_TRUE(received->waiter.wait_for([&] { return received->units.size() >= 40; }));

  std::vector<Unit> units;
  // Takes a snapshot through the waiter, because the pusher is still running and units keeps
  // growing.
  received->waiter.update([&] { units = received->units; });
  // Every received unit is one of the clip's, byte for byte, in the clip's
  // order round and round (a unit lost on the way may be skipped).
  std::size_t position = 0;
  // position is the clip index expected next and step counts the units skipped to reach a match.
  // If 5 is expected and unit 6 arrives, step is 1 and position becomes 7. A step equal to the
  // clip's size means no unit matched.
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::size_t step = 0;
    while (step < clip.size() && clip[(position + step) % clip.size()] != units[i]) ++step;
    ASSERT_LT(step, clip.size()) << "unit " << i << " is not the clip's next one";
    position = (position + step + 1) % clip.size();
  }
}

}  // namespace
}  // namespace kest::rtc::bridge::testing
