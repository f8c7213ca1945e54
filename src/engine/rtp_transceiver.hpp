#pragma once
// Senders, receivers and transceivers of a peer connection.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/frame_transformer.hpp"
#include "engine/media_branch.hpp"
#include "engine/media_stream.hpp"
#include "engine/receive_gate.hpp"
#include "engine/rtp_parameters.hpp"

typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace kest::engine {

class PeerConnection;

class RtpSender {
 public:
  RtpSender(MediaType kind, std::vector<std::string> stream_ids, std::weak_ptr<PeerConnection> connection);

  MediaType media_type() const { return kind_; }
  const std::string& id() const { return id_; }
  std::shared_ptr<MediaStreamTrack> track() const;
  // Replaces the sent track without renegotiation; null stops sending.
  bool set_track(std::shared_ptr<MediaStreamTrack> track);
  std::vector<std::string> stream_ids() const;
  void set_stream_ids(std::vector<std::string> ids);
  uint32_t ssrc() const;
  RtpParameters get_parameters() const;
  // Only one encoding is sent: more encodings, or a change of their number, is
  // an error value.
  RtcErrorOr<void> set_parameters(const RtpParameters& parameters);
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer);
  // Video senders: the selector consulted on bitrate, resolution and encoder
  // failures; null goes back to the factory's default format.
  void set_encoder_selector(std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector);

  // The elements that send the track; set by the connection.
  void set_branch(std::unique_ptr<SendBranch> branch);
  SendBranch* branch() const { return branch_.get(); }
  void set_mid(std::string mid);

 private:
  MediaType kind_;
  std::string id_;
  std::weak_ptr<PeerConnection> connection_;
  mutable std::mutex mutex_;
  std::shared_ptr<MediaStreamTrack> track_;
  std::vector<std::string> stream_ids_;
  std::unique_ptr<SendBranch> branch_;
  std::shared_ptr<FrameTransformerInterface> transformer_;
  std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector_;
  std::string mid_;
};

class RtpReceiver {
 public:
  RtpReceiver(MediaType kind, std::shared_ptr<MediaStreamTrack> track, std::weak_ptr<PeerConnection> connection);

  MediaType media_type() const { return kind_; }
  const std::string& id() const { return id_; }
  std::shared_ptr<MediaStreamTrack> track() const { return track_; }
  std::vector<std::shared_ptr<MediaStream>> streams() const;
  void set_streams(std::vector<std::shared_ptr<MediaStream>> streams);
  RtpParameters get_parameters() const;
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer);
  // Asks the remote sender for a keyframe; false before media has arrived.
  bool request_key_frame();

  // Set by the connection when media for this receiver arrives on a new
  // receive pad: the gate of that pad and the branch it feeds. Answers the
  // gate it replaces (null if none).
  std::shared_ptr<ReceiveGate> attach(std::shared_ptr<ReceiveGate> gate, std::unique_ptr<ReceiveBranch> branch);
  // Whether the remote side sends now: packets of a removed receiver are
  // dropped and counted at its gate.
  void set_receiving(bool receiving);
  // The remote track is withdrawn: drops the branch and answers the gate
  // (null if none) for the connection to detach.
  std::shared_ptr<ReceiveGate> release();
  // Packets that reached the decoder since the receiver's last receive pad.
  uint64_t received_packets() const;
  void set_mid(std::string mid);

 private:
  MediaType kind_;
  std::string id_;
  std::shared_ptr<MediaStreamTrack> track_;
  std::weak_ptr<PeerConnection> connection_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MediaStream>> streams_;
  std::shared_ptr<ReceiveGate> gate_;
  std::unique_ptr<ReceiveBranch> branch_;
  std::shared_ptr<FrameTransformerInterface> transformer_;
  std::string mid_;
};

class RtpTransceiver {
 public:
  RtpTransceiver(GstWebRTCRTPTransceiver* transceiver, MediaType kind, std::shared_ptr<RtpSender> sender,
                 std::shared_ptr<RtpReceiver> receiver, std::weak_ptr<PeerConnection> connection);
  ~RtpTransceiver();

  MediaType media_type() const { return kind_; }
  std::optional<std::string> mid() const;
  std::shared_ptr<RtpSender> sender() const { return sender_; }
  std::shared_ptr<RtpReceiver> receiver() const { return receiver_; }
  bool stopped() const;
  RtpTransceiverDirection direction() const;
  // Changing the direction asks for renegotiation.
  RtcErrorOr<void> set_direction(RtpTransceiverDirection direction);
  std::optional<RtpTransceiverDirection> current_direction() const;
  // Every codec must be one of the sender capabilities of the kind; an empty
  // list goes back to the engine's default order.
  RtcErrorOr<void> set_codec_preferences(std::vector<RtpCodecCapability> codecs);
  std::vector<RtpCodecCapability> codec_preferences() const;
  void stop_standard();

  GstWebRTCRTPTransceiver* native() const { return transceiver_; }
  // Whether the remote side's media is announced as a track (engine-internal).
  bool receiving_announced = false;
  // The SSRC of the remote stream let go when the remote side stopped
  // sending (engine-internal).
  std::optional<uint32_t> withdrawn_ssrc;
  // The section of a remote offer this transceiver will answer, until
  // webrtcbin assigns the mid (engine-internal).
  std::string offered_mid;

 private:
  GstWebRTCRTPTransceiver* transceiver_;
  MediaType kind_;
  std::shared_ptr<RtpSender> sender_;
  std::shared_ptr<RtpReceiver> receiver_;
  std::weak_ptr<PeerConnection> connection_;
  mutable std::mutex mutex_;
  std::vector<RtpCodecCapability> preferences_;
};

}  // namespace kest::engine
