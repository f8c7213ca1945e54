#pragma once
// Makes peer connections, tracks and capability lists. It uses the threads it
// is given (or makes its own), the field trials, the codec factories and one
// media branch factory per media kind (video is built in; audio plugs in).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/video_codec.hpp"
#include "engine/field_trials.hpp"
#include "engine/media_branch.hpp"
#include "engine/peer_connection.hpp"
#include "engine/thread.hpp"

namespace kest::engine {

struct PeerConnectionFactoryDependencies {
  // Not owned; null makes the factory start a thread of its own.
  Thread* network_thread = nullptr;
  Thread* worker_thread = nullptr;
  Thread* signaling_thread = nullptr;
  std::unique_ptr<FieldTrialsView> field_trials;
  // Null gives the engine's software codecs.
  std::unique_ptr<VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<VideoDecoderFactory> video_decoder_factory;
  // Extra media kinds (audio) by their factories.
  std::vector<std::shared_ptr<MediaBranchFactory>> media_branches;
  // Addresses ICE gathers on; empty gathers on every interface. The
  // environment variable KEST_ICE_ADDRESSES (comma-separated) fills it when
  // left empty.
  std::vector<std::string> ice_local_addresses;
};

class PeerConnectionFactory : public std::enable_shared_from_this<PeerConnectionFactory> {
 public:
  // Null (and an error line in the engine log) when GStreamer lacks webrtcbin.
  static std::shared_ptr<PeerConnectionFactory> create(PeerConnectionFactoryDependencies dependencies);
  ~PeerConnectionFactory();

  RtcErrorOr<std::shared_ptr<PeerConnection>> create_peer_connection(const RtcConfiguration& configuration,
                                                                     PeerConnectionObserver* observer);
  std::shared_ptr<VideoTrack> create_video_track(const std::string& label, std::shared_ptr<VideoTrackSource> source);
  RtpCapabilities get_rtp_sender_capabilities(MediaType kind) const;

  Thread* network_thread() const { return network_thread_; }
  Thread* worker_thread() const { return worker_thread_; }
  Thread* signaling_thread() const { return signaling_thread_; }
  const Environment& environment() const { return environment_; }
  VideoEncoderFactory* video_encoder_factory() const { return encoder_factory_.get(); }
  VideoDecoderFactory* video_decoder_factory() const { return decoder_factory_.get(); }
  MediaBranchFactory* branch_factory(MediaType kind) const;
  const std::vector<std::string>& ice_local_addresses() const { return ice_local_addresses_; }

  explicit PeerConnectionFactory(PeerConnectionFactoryDependencies dependencies);

 private:
  std::vector<std::unique_ptr<Thread>> own_threads_;
  Thread* network_thread_;
  Thread* worker_thread_;
  Thread* signaling_thread_;
  Environment environment_;
  std::shared_ptr<VideoEncoderFactory> encoder_factory_;
  std::shared_ptr<VideoDecoderFactory> decoder_factory_;
  std::map<MediaType, std::shared_ptr<MediaBranchFactory>> branches_;
  std::vector<std::string> ice_local_addresses_;
};

}  // namespace kest::engine
