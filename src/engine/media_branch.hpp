#pragma once
// The GStreamer elements that carry one kind of media for one sender or
// receiver of a peer connection. The video kind lives in engine/video; the
// audio kind plugs in through the same interfaces.

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/video_codec.hpp"
#include "engine/error.hpp"
#include "engine/frame_transformer.hpp"
#include "engine/media_stream.hpp"
#include "engine/rtp_parameters.hpp"

namespace kest::engine {

class Thread;

// A bin whose "src" pad gives RTP of one codec.
class SendBranch {
 public:
  virtual ~SendBranch() = default;
  virtual GstElement* element() = 0;
  virtual const RtpCodecCapability& codec() const = 0;
  // Null stops sending; false when the track is of another kind.
  virtual bool set_track(std::shared_ptr<MediaStreamTrack> track) = 0;
  virtual RtcErrorOr<void> set_encoding(const RtpEncodingParameters& encoding) = 0;
  virtual RtpEncodingParameters encoding() const = 0;
  virtual void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) = 0;
  virtual uint32_t ssrc() const = 0;
  // Video only: the bandwidth estimate's share for this sender, and the
  // floor and cap (bit/s) it is kept within.
  virtual void set_target_bitrate(int) {}
  virtual std::optional<std::pair<int, int>> bitrate_bounds() const { return std::nullopt; }
  // The id a header extension the sender writes (transport-cc numbers on
  // video, the level on audio) goes under, as negotiated (0: none); others
  // are ignored.
  virtual void set_header_extension_id(std::string_view /*uri*/, int /*id*/) {}
  // Video only: the selector that may switch the sender's encoder format.
  virtual void set_encoder_selector(std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface>) {}
};

// A bin whose "sink" pad takes RTP and that feeds the receiver's track.
class ReceiveBranch {
 public:
  virtual ~ReceiveBranch() = default;
  virtual GstElement* element() = 0;
  virtual void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) = 0;
  // Asks the sender for a keyframe (RTCP PLI); a no-op for kinds without one.
  virtual void request_key_frame() {}
};

class MediaBranchFactory {
 public:
  virtual ~MediaBranchFactory() = default;
  virtual MediaType kind() const = 0;
  // The codecs this kind sends, most preferred first, with payload types.
  virtual std::vector<RtpCodecCapability> codecs() const = 0;
  virtual std::unique_ptr<SendBranch> create_send_branch(const RtpCodecCapability& codec) = 0;
  // A track that a receiver of this kind feeds.
  virtual std::shared_ptr<MediaStreamTrack> create_remote_track(std::string id) = 0;
  // Null when the encoding (e.g. "VP8") cannot be received.
  virtual std::unique_ptr<ReceiveBranch> create_receive_branch(const std::string& encoding_name,
                                                               std::shared_ptr<MediaStreamTrack> track) = 0;
};

}  // namespace kest::engine
