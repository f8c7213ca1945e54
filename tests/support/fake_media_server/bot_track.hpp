#pragma once
// The media of one bot track: a test source encoded and packetized in a
// pipeline of its own, its RTP handed to the track's RtpSource. Keyframe
// requests go back to the encoder.

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fake_media_server/rtp_fanout.hpp"

namespace kest::test::media {

enum class BotMedia { Camera, Microphone, ScreenShare, ScreenShareAudio };

struct BotVideoSize {
  int width = 640;
  int height = 360;
  int fps = 30;
};

class BotTrack {
 public:
  // `colour` (0xRRGGBB) paints the camera; the screen share shows bars.
  // `first_packet` as RtpSource takes it.
  static std::unique_ptr<BotTrack> start(BotMedia media, std::uint32_t colour, BotVideoSize size,
                                         std::function<void(RtpSource&)> first_packet);
  ~BotTrack();
  BotTrack(const BotTrack&) = delete;
  BotTrack& operator=(const BotTrack&) = delete;

  const std::shared_ptr<RtpSource>& source() const { return source_; }

 private:
  BotTrack() = default;
  GstElement* pipeline_ = nullptr;
  std::shared_ptr<RtpSource> source_;
};

}  // namespace kest::test::media
