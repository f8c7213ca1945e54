/*
 * Describes each kind of bot media as a GStreamer launch string, runs it and ties its output to an
 * RtpSource. Each string leads from a live test source through an encoder and RTP payloader to an
 * appsink named "out", the name start() looks up. Packets leave through that sink, and keyframe
 * requests enter the pipeline at the same element and travel back up. The BotTrack owns the
 * pipeline and stops it when destroyed.
 */
#include "fake_media_server/bot_track.hpp"

#include <algorithm>

#include <gst/video/video.h>

#include <fmt/format.h>

#include "fake_media_server/server_log.hpp"
#include "fake_media_server/webrtc_connection.hpp"

namespace kest::test::media {

namespace {

std::string video_tail(int bitrate) {
  return fmt::format(
      "vp8enc deadline=1 cpu-used=8 target-bitrate={} keyframe-max-dist=600 ! rtpvp8pay pt={} mtu=1200 "
      "picture-id-mode=15-bit ! appsink name=out sync=false",
      bitrate, vp8_payload_type);
}

std::string audio_tail() {
  return fmt::format("opusenc bitrate=32000 ! rtpopuspay pt={} ! appsink name=out sync=false", opus_payload_type);
}

std::string pipeline_text(BotMedia media, std::uint32_t colour, BotVideoSize size) {
  switch (media) {
    case BotMedia::Camera:
      // The OR fills the top byte of the ARGB colour, making it opaque: 0x00FF00 becomes
      // 0xFF00FF00. The bitrate is two bits per pixel, so 640x360 asks for 460800 bit/s whatever
      // the frame rate.
      return fmt::format(
                 "videotestsrc is-live=true pattern=solid-color foreground-color={} ! "
                 "video/x-raw,format=I420,width={},height={},framerate={}/1 ! ",
                 0xFF000000u | colour, size.width, size.height, size.fps) +
             video_tail(size.width * size.height * 2);
    case BotMedia::ScreenShare:
      // Bitrate follows the pixel rate with a floor: 640x360 at 30 fps gives 691200, raised to
      // 1500000, while 1920x1080 at 30 fps gives 6220800.
      return fmt::format(
                 "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width={},height={},framerate={}/1 ! ",
                 size.width, size.height, size.fps) +
             video_tail(std::max(1500000, size.width * size.height * size.fps / 10));
    case BotMedia::Microphone:
      return "audiotestsrc is-live=true wave=sine freq=440 volume=0.2 ! audio/x-raw,rate=48000,channels=2 ! " +
             audio_tail();
    case BotMedia::ScreenShareAudio:
      return "audiotestsrc is-live=true wave=sine freq=660 volume=0.2 ! audio/x-raw,rate=48000,channels=2 ! " +
             audio_tail();
  }
  return {};
}

}  // namespace

std::unique_ptr<BotTrack> BotTrack::start(BotMedia media, std::uint32_t colour, BotVideoSize size,
                                          std::function<void(RtpSource&)> first_packet) {
  GError* error = nullptr;
  const std::string text = pipeline_text(media, colour, size);
  GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
  // The parser can return a pipeline together with an error, so either counts as a refusal and
  // each is released if present.
  if (!pipeline || error) {
    server_log("bot pipeline refused: {} ({})", error ? error->message : "unknown", text);
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return nullptr;
  }
  std::unique_ptr<BotTrack> track(new BotTrack());
  track->pipeline_ = pipeline;
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  // Takes over the reference gst_bin_get_by_name returned. The keyframe callback holds it, so the
  // sink outlives the pipeline if the RtpSource does.
  std::shared_ptr<GstElement> keyframe_target(appsink, gst_object_unref);
  track->source_ = std::make_shared<RtpSource>(
      [keyframe_target] {
        gst_element_send_event(keyframe_target.get(),
                               gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      },
      std::move(first_packet));
  track->source_->feed_from(appsink);
  // On failure the early return destroys the track, whose destructor stops and releases the
  // pipeline.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    server_log("bot pipeline does not start: {}", text);
    return nullptr;
  }
  return track;
}

BotTrack::~BotTrack() {
  if (!pipeline_) return;
  // GStreamer requires an element to be in the NULL state before its last reference goes; this
  // also stops the streaming threads.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

}  // namespace kest::test::media
