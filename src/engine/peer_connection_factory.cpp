/*
 * Builds the object that peer connections share: threads, field trials, codec factories and a
 * table of media branch factories keyed by media kind. create() checks that GStreamer starts and
 * that webrtcbin is registered before it constructs anything. The constructor then settles each
 * dependency once, taking what the caller gave or a default. Each connection is made with a shared
 * pointer back to the factory.
 */
#include "engine/peer_connection_factory.hpp"

#include <gst/gst.h>

#include <cstdlib>

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"
#include "engine/process_exit.hpp"
#include "engine/video/video_branch_factory.hpp"

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionFactoryFile = "peer_connection_factory.cpp";

// Splits on commas and skips empty items without trimming spaces: "a,,b" stores "a", skips the
// empty item, then stores "b". An unset variable gives an empty list.
std::vector<std::string> addresses_from_environment() {
  std::vector<std::string> out;
  const char* text = std::getenv("KEST_ICE_ADDRESSES");
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto item = rest.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    // The last item is already stored here. Going on would add 1 to npos, which wraps to 0, so
    // nothing would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The caller gets a borrowed pointer. It stays valid as `own` grows, because the vector moves the
// unique_ptrs and not the threads.
Thread* use_or_start(Thread* given, const char* name, std::vector<std::unique_ptr<Thread>>& own) {
  if (given) return given;
  own.push_back(std::make_unique<Thread>(name));
  own.back()->start();
  return own.back().get();
}

}  // namespace

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::create(PeerConnectionFactoryDependencies dependencies) {
  watch_process_exit();
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    logging::log(LoggingSeverity::Error, kPeerConnectionFactoryFile, "Failed to create PeerConnectionFactory: {}",
                 error ? error->message : "GStreamer does not start");
    if (error) g_error_free(error);
    return nullptr;
  }
  // Only the presence of the plugin matters, so the reference is given back at once.
  GstElementFactory* webrtcbin = gst_element_factory_find("webrtcbin");
  if (!webrtcbin) {
    logging::log(LoggingSeverity::Error, kPeerConnectionFactoryFile,
                 "Failed to create PeerConnectionFactory: webrtcbin is missing");
    return nullptr;
  }
  gst_object_unref(webrtcbin);
  return std::make_shared<PeerConnectionFactory>(std::move(dependencies));
}

// The initializers push into own_threads_, so it must stay declared before the thread pointers:
// members are built in declaration order.
PeerConnectionFactory::PeerConnectionFactory(PeerConnectionFactoryDependencies deps)
    : network_thread_(use_or_start(deps.network_thread, "network_thread", own_threads_)),
      worker_thread_(use_or_start(deps.worker_thread, "worker_thread", own_threads_)),
      signaling_thread_(use_or_start(deps.signaling_thread, "signaling_thread", own_threads_)),
      ice_local_addresses_(deps.ice_local_addresses.empty() ? addresses_from_environment()
                                                            : std::move(deps.ice_local_addresses)) {
  environment_.field_trials = deps.field_trials ? std::shared_ptr<const FieldTrialsView>(std::move(deps.field_trials))
                                                : std::make_shared<FieldTrials>();
  encoder_factory_ = deps.video_encoder_factory
                         ? std::shared_ptr<VideoEncoderFactory>(std::move(deps.video_encoder_factory))
                         : std::make_shared<SoftwareVideoEncoderFactory>();
  decoder_factory_ = deps.video_decoder_factory
                         ? std::shared_ptr<VideoDecoderFactory>(std::move(deps.video_decoder_factory))
                         : std::make_shared<SoftwareVideoDecoderFactory>();
  // The video branch is handed the codec factories and the environment here, so the steps above
  // must come first.
  branches_[MediaType::Video] =
      std::make_shared<VideoBranchFactory>(encoder_factory_, decoder_factory_, environment_, worker_thread_);
  // A given branch replaces the built-in one of the same kind, and the later of two wins. Entries
  // must not be null.
  for (auto& branch : deps.media_branches) branches_[branch->kind()] = std::move(branch);
}

PeerConnectionFactory::~PeerConnectionFactory() {
  logging::log(LoggingSeverity::Verbose, kPeerConnectionFactoryFile, "PeerConnectionFactory::~PeerConnectionFactory()");
  // Own threads stop (in reverse order of start) when own_threads_ goes.
  while (!own_threads_.empty()) own_threads_.pop_back();
}

// Setup is separate from construction, so a failure returns as an error value and the half-made
// connection is released.
RtcErrorOr<std::shared_ptr<PeerConnection>> PeerConnectionFactory::create_peer_connection(
    const RtcConfiguration& configuration, PeerConnectionObserver* observer) {
  auto connection = std::make_shared<PeerConnection>(shared_from_this(), observer);
  if (auto initialized = connection->initialize(configuration); !initialized)
    return std::unexpected(initialized.error());
  return connection;
}

std::shared_ptr<VideoTrack> PeerConnectionFactory::create_video_track(const std::string& label,
                                                                      std::shared_ptr<VideoTrackSource> source) {
  return std::make_shared<VideoTrack>(label, std::move(source));
}

RtpCapabilities PeerConnectionFactory::get_rtp_sender_capabilities(MediaType kind) const {
  RtpCapabilities capabilities;
  if (auto* factory = branch_factory(kind)) capabilities.codecs = factory->codecs();
  return capabilities;
}

// The pointer is borrowed from the table; null means that the kind has no branch.
MediaBranchFactory* PeerConnectionFactory::branch_factory(MediaType kind) const {
  auto it = branches_.find(kind);
  return it == branches_.end() ? nullptr : it->second.get();
}

}  // namespace kest::engine
