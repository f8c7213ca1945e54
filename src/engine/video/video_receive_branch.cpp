#include "engine/video/video_receive_branch.hpp"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <atomic>
#include <deque>

#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/video/rtp_video_elements.hpp"
#include "engine/video/transformable_video_frame.hpp"

namespace kest::engine {

namespace {

constexpr const char* kVideoReceiveBranchFile = "video_receive_branch.cpp";
constexpr int64_t kKeyFrameRequestIntervalUs = 300'000;

// Decoding state shared with the streaming thread and transformer callbacks.
class Decoder final : public DecodedImageCallback,
                      public TransformedFrameCallback,
                      public std::enable_shared_from_this<Decoder> {
 public:
  Decoder(VideoCodecType type, std::unique_ptr<VideoDecoder> decoder, std::shared_ptr<VideoTrack> track,
          GstElement* appsink)
      : type_(type), decoder_(std::move(decoder)), track_(std::move(track)), appsink_(appsink) {
    decoder_->register_decode_complete_callback(this);
  }
  ~Decoder() override { decoder_->release(); }

  // Streaming thread: remembers the RTP timestamp of each depayloaded frame.
  void note_rtp_timestamp(GstClockTime pts, uint32_t rtp_timestamp) {
    std::lock_guard lock(mutex_);
    if (!packet_seen_) {
      packet_seen_ = true;  // a join's timeline: first packet, keyframe requests, first picture
      logging::log(LoggingSeverity::Info, kVideoReceiveBranchFile, "First video packet received");
    }
    timestamps_.emplace_back(pts, rtp_timestamp);
    if (timestamps_.size() > 64) timestamps_.pop_front();
  }

  void on_sample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    EncodedImage image;
    image.data = std::make_shared<std::vector<uint8_t>>(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    image.frame_type =
        GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? VideoFrameType::Delta : VideoFrameType::Key;
    image.codec = type_;
    std::shared_ptr<FrameTransformerInterface> transformer;
    {
      std::lock_guard lock(mutex_);
      for (auto it = timestamps_.rbegin(); it != timestamps_.rend(); ++it) {
        if (it->first == GST_BUFFER_PTS(buffer)) {
          image.rtp_timestamp = it->second;
          break;
        }
      }
      transformer = transformer_;
    }
    if (transformer)
      transformer->transform(std::make_unique<TransformableVideoFrame>(
          std::move(image), 0, 0, TransformableFrameInterface::Direction::Receiver));
    else
      decode(image);
  }

  void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) override {
    auto* video = dynamic_cast<TransformableVideoFrame*>(frame.get());
    if (!video) return;
    decode(video->image());
  }

  void on_decoded(const VideoFrame& frame) override {
    if (!frame_decoded_.exchange(true))
      logging::log(LoggingSeverity::Info, kVideoReceiveBranchFile, "First video frame decoded");
    track_->source()->on_frame(frame);
  }

  // Travels upstream to the RTP session, which sends a PLI.
  void send_key_frame_request() {
    gst_element_send_event(appsink_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }

  void set_transformer(std::shared_ptr<FrameTransformerInterface> transformer) {
    if (transformer) transformer->register_transformed_frame_callback(shared_from_this());
    std::lock_guard lock(mutex_);
    transformer_ = std::move(transformer);
  }

 private:
  void decode(const EncodedImage& image) {
    std::lock_guard lock(decode_mutex_);
    if (!configured_) {
      VideoDecoder::Settings settings;
      settings.codec_type = type_;
      settings.number_of_cores = 2;
      configured_ = decoder_->configure(settings);
      if (!configured_) {
        logging::log(LoggingSeverity::Error, kVideoReceiveBranchFile, "Video decoder {} failed to configure",
                     decoder_->implementation_name());
        return;
      }
    }
    // A decoder that has not seen a keyframe yet waits for one and asks the
    // sender for it. After a broken frame it asks again but keeps decoding,
    // so that a lost request does not stop the picture.
    if (!have_key_frame_ && image.frame_type != VideoFrameType::Key) {
      request_key_frame();
      return;
    }
    have_key_frame_ = true;
    if (decoder_->decode(image, 0) != kVideoCodecOk) request_key_frame();
  }

  // Rate-limited: a decoder waiting for a keyframe asks at most every 300 ms.
  void request_key_frame() {
    int64_t now = time_micros();
    if (now - last_request_us_ < kKeyFrameRequestIntervalUs) return;
    last_request_us_ = now;
    logging::log(LoggingSeverity::Info, kVideoReceiveBranchFile, "Asking the sender for a keyframe");
    send_key_frame_request();
  }

  VideoCodecType type_;
  std::unique_ptr<VideoDecoder> decoder_;
  std::shared_ptr<VideoTrack> track_;
  GstElement* appsink_;
  std::mutex mutex_;
  std::deque<std::pair<GstClockTime, uint32_t>> timestamps_;
  bool packet_seen_ = false;
  std::shared_ptr<FrameTransformerInterface> transformer_;
  std::mutex decode_mutex_;
  bool configured_ = false;
  bool have_key_frame_ = false;
  std::atomic<bool> frame_decoded_{false};
  int64_t last_request_us_ = 0;
};

class VideoReceiveBranch final : public ReceiveBranch {
 public:
  VideoReceiveBranch(VideoCodecType type, std::unique_ptr<VideoDecoder> decoder, std::shared_ptr<VideoTrack> track) {
    // Frames may be encrypted: the depayloader gives them back byte for byte
    // for the receiver's transformer.
    GstElement* depay = make_rtp_video_depayloader();
    auto [bin, appsink] = gst::make_receive_bin(depay, nullptr);
    bin_ = bin;

    decoder_ = std::make_shared<Decoder>(type, std::move(decoder), std::move(track), appsink);
    GstPad* sink = gst_element_get_static_pad(depay, "sink");
    gst::add_weak_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, decoder_, [](Decoder& decoder, GstPadProbeInfo* info) {
      GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        decoder.note_rtp_timestamp(GST_BUFFER_PTS(buffer), ts);
      }
      return GST_PAD_PROBE_OK;
    });
    gst_object_unref(sink);
    gst::on_new_sample(appsink, decoder_, [](Decoder& decoder, GstSample* sample) { decoder.on_sample(sample); });
  }

  ~VideoReceiveBranch() override { gst_object_unref(bin_); }

  GstElement* element() override { return bin_; }
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) override {
    decoder_->set_transformer(std::move(transformer));
  }
  void request_key_frame() override { decoder_->send_key_frame_request(); }

 private:
  GstElement* bin_;
  std::shared_ptr<Decoder> decoder_;
};

}  // namespace

std::unique_ptr<ReceiveBranch> create_video_receive_branch(VideoCodecType type, std::unique_ptr<VideoDecoder> decoder,
                                                           std::shared_ptr<VideoTrack> track) {
  if (!decoder || !track) return nullptr;
  if (type != VideoCodecType::VP8 && type != VideoCodecType::VP9 && type != VideoCodecType::H264) return nullptr;
  return std::make_unique<VideoReceiveBranch>(type, std::move(decoder), std::move(track));
}

}  // namespace kest::engine
