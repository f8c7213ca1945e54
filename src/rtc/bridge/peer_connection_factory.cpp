/*
 * Assembles an engine peer connection factory with the bridge's threads, audio device and video
 * codecs, then makes connections and tracks from it. create() builds the parts in dependency order
 * and the destructor releases them in a chosen order. If the engine refuses, the object is still
 * returned with peer_factory_ null, and the methods that need the engine test for that and answer
 * with an error, null or an empty result.
 */
#include "rtc/bridge/peer_connection_factory.hpp"

#include "engine/audio/audio_branch_factory.hpp"
#include "engine/logging.hpp"
#include "rtc/bridge/adm_proxy.hpp"
#include "rtc/bridge/audio_device_controller.hpp"
#include "rtc/bridge/audio_mixer.hpp"
#include "rtc/bridge/field_trials.hpp"
#include "rtc/bridge/media_stream.hpp"
#include "rtc/bridge/rtc_runtime.hpp"
#include "rtc/bridge/video_decoder_factory.hpp"
#include "rtc/bridge/video_encoder_factory.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kPeerConnectionFactoryFile = "src/peer_connection_factory.cpp";

// The text goes in as an argument to "{}", so braces inside it would not be read as format fields.
void log_info(std::string_view text) {
  engine::logging::log(engine::LoggingSeverity::Info, kPeerConnectionFactoryFile, "{}", text);
}

// Null when neither flag is set, which leaves the dependency empty. A single flag still yields a
// composite, with one member; with both set, the playout delay trials come first.
std::unique_ptr<engine::FieldTrialsView> field_trials(bool zero_playout_delay, bool enable_warp) {
  std::vector<std::unique_ptr<engine::FieldTrialsView>> members;
  if (zero_playout_delay) members.push_back(zero_playout_delay_field_trials());
  if (enable_warp) members.push_back(enable_warp_field_trials());
  if (members.empty()) return nullptr;
  return std::make_unique<CompositeFieldTrials>(std::move(members));
}

}  // namespace

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::create(bool zero_playout_delay, bool enable_warp) {
  std::shared_ptr<PeerConnectionFactory> factory(new PeerConnectionFactory());
  // The runtime comes first because its threads are needed by the engine and by the audio device
  // below.
  factory->runtime_ = RtcRuntime::create();
  auto& runtime = *factory->runtime_;

  engine::PeerConnectionFactoryDependencies dependencies;
  dependencies.network_thread = runtime.network_thread();
  dependencies.worker_thread = runtime.worker_thread();
  dependencies.signaling_thread = runtime.signaling_thread();
  dependencies.field_trials = field_trials(zero_playout_delay, enable_warp);
  if (zero_playout_delay)
    log_info("WebRTC zero playout delay enabled with field trial: WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/");
  if (enable_warp)
    log_info(
        "WebRTC WARP: SPED enabled via field trial WebRTC-IceHandshakeDtls/Enabled/ (SNAP via "
        "RtcConfiguration.enable_sctp_snap)");

  // The proxy is constructed on the worker thread. Capturing by reference works because the call
  // blocks until the lambda has returned.
  factory->audio_device_module_ =
      runtime.worker_thread()->blocking_call([&] { return std::make_shared<AdmProxy>(runtime.worker_thread()); });
  factory->audio_device_ = std::make_shared<AudioDeviceController>(factory->runtime_, factory->audio_device_module_);
  // Shared between the engine's dependencies and this object, because create_device_audio_track()
  // later asks it for microphone sources.
  factory->audio_branches_ =
      std::make_shared<engine::AudioBranchFactory>(factory->audio_device_module_, playout_mixer());
  dependencies.media_branches.push_back(factory->audio_branches_);
  set_playout_device(factory->audio_device_module_);

  auto encoders = std::make_unique<VideoEncoderFactory>();
  // The raw pointer must be taken before the move below, which passes ownership to the
  // dependencies. It serves video_encoder_codecs() only while the engine factory exists.
  factory->video_encoder_factory_ = encoders.get();
  dependencies.video_encoder_factory = std::move(encoders);
  dependencies.video_decoder_factory = std::make_unique<VideoDecoderFactory>();

  factory->peer_factory_ = engine::PeerConnectionFactory::create(std::move(dependencies));
  if (!factory->peer_factory_) {
    engine::logging::log(engine::LoggingSeverity::Error, kPeerConnectionFactoryFile,
                         "Failed to create PeerConnectionFactory");
    // Ownership of the encoder factory was given away with the dependencies, so after a failure
    // the pointer must not be kept.
    factory->video_encoder_factory_ = nullptr;
  }
  return factory;
}

PeerConnectionFactory::~PeerConnectionFactory() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kPeerConnectionFactoryFile,
                       "PeerConnectionFactory::~PeerConnectionFactory()");
  // Drops only this object's share: each PeerConnection made here holds its own. The audio parts
  // built on the device module are let go before the module itself.
  peer_factory_.reset();
  audio_branches_.reset();
  audio_device_.reset();
  // Needs the module's address, so it runs before the module is released.
  clear_playout_device(audio_device_module_.get());
  // The proxy tears itself down on the worker thread, whichever thread lets it go.
  audio_device_module_.reset();
}

std::expected<std::shared_ptr<PeerConnection>, RtcError> PeerConnectionFactory::new_peer_connection(
    const RtcConfiguration& configuration, std::unique_ptr<PeerConnectionObserverWrapper> observer) {
  std::shared_ptr<PeerConnection> connection;
  // A missing engine factory and a refused connection give the caller the same error.
  if (peer_factory_) connection = PeerConnection::create(runtime_, peer_factory_, configuration, std::move(observer));
  if (!connection) return std::unexpected(RtcError{INTERNAL_ERROR, "failed to initialize pc"});
  return connection;
}

std::shared_ptr<AudioTrack> PeerConnectionFactory::create_audio_track(
    const std::string& label, std::shared_ptr<engine::AudioSourceInterface> source) {
  auto track = std::make_shared<engine::AudioTrack>(label, std::move(source));
  // The cast is unchecked: it relies on the runtime returning an AudioTrack for an engine audio
  // track.
  return std::static_pointer_cast<AudioTrack>(runtime_->get_or_create_media_stream_track(std::move(track)));
}

std::shared_ptr<AudioTrack> PeerConnectionFactory::create_device_audio_track(const std::string& label) {
  engine::AudioOptions options;
  options.echo_cancellation = true;
  options.auto_gain_control = true;
  options.noise_suppression = true;
  // Without an engine factory no source is requested, and both cases end in the same logged null.
  auto source = peer_factory_ ? audio_branches_->create_microphone_source(options) : nullptr;
  if (!source) {
    engine::logging::log(engine::LoggingSeverity::Error, kPeerConnectionFactoryFile,
                         "Failed to create device audio source");
    return nullptr;
  }
  return create_audio_track(label, std::move(source));
}

std::shared_ptr<VideoTrack> PeerConnectionFactory::create_video_track(
    const std::string& label, std::shared_ptr<engine::VideoTrackSource> source) {
  auto track = std::make_shared<engine::VideoTrack>(label, std::move(source));
  return std::static_pointer_cast<VideoTrack>(runtime_->get_or_create_media_stream_track(std::move(track)));
}

RtpCapabilities PeerConnectionFactory::rtp_sender_capabilities(std::int32_t media_type) const {
  // This also covers an unsupported moment to ask: after a failed create() the capabilities are
  // simply empty.
  if (!peer_factory_) return {};
  return to_bridge_rtp_capabilities(
      peer_factory_->get_rtp_sender_capabilities(static_cast<engine::MediaType>(media_type)));
}

std::vector<std::string> PeerConnectionFactory::video_encoder_codecs(VideoEncoderBackend backend) const {
  // Testing peer_factory_ also guards video_encoder_factory_, which create() sets to null when the
  // engine factory is missing.
  if (!peer_factory_) return {};
  return video_encoder_factory_->supported_codec_names(backend);
}

}  // namespace kest::rtc::bridge
