/*
 * Keeps one wrapper per webrtcbin transceiver and runs media through send and receive branches. To
 * send, add_transceiver requests a pad and parks the sender in unlinked_senders_ until
 * link_new_senders puts its branch in the pipeline. To receive, on_pad_added puts a branch behind
 * a gate, while sync_transceivers compares the descriptions and announces or ends tracks. Ending
 * one goes through release_received, which also withdraws the SSRC so that late packets cannot
 * bring the stream back. mutex_ guards the lists of transceivers, gates and unlinked senders.
 */
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "core/text/ascii.hpp"
#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/peer_connection.hpp"
#include "engine/peer_connection_factory.hpp"
#include "engine/rtp_caps.hpp"

// Transceiver bookkeeping: our wrappers of webrtcbin's transceivers, the
// branches that send and receive their media, and the tracks announced to the
// observer as the remote side starts and stops sending.

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionTransceiversFile = "peer_connection_transceivers.cpp";

// Names the stream a sender's pad sends for, on webrtcbin builds whose pads
// have an msid; on the others the offer names it all the same, since
// annotate_streams writes every sending section's msid from our sender.
void set_pad_msid(GstPad* pad, const std::vector<std::string>& stream_ids) {
  // Only the first stream id is written. An empty list writes null, so a reused pad does not keep
  // the id of its former stream.
  gst::set_optional_property(pad, "msid", stream_ids.empty() ? nullptr : stream_ids.front().c_str());
}

// Whether an offered section names a codec this engine decodes; one that
// names none is refused in the answer.
bool offers_a_codec_we_take(const MediaSection& section, const MediaBranchFactory* factory) {
  if (!factory) return false;
  const auto codecs = factory->codecs();
  // One match is enough: a section with formats 96 (VP8) and 97 (rtx) passes on 96 if the factory
  // lists VP8. Case is ignored because encoding names in SDP are case-insensitive.
  return std::ranges::any_of(section.formats, [&](const std::string& format) {
    const auto name = section.codec_name(format);
    return std::ranges::any_of(codecs, [&](const RtpCodecCapability& codec) {
      return text::equal_ignoring_case(name, codec.name);
    });
  });
}

// Ends rtpbin's stream of one SSRC (its jitter buffer with its threads, its
// payload demuxer). rtpbin 1.22 leaves behind the stream's ghost pads and the
// FEC decoder it put behind each: their names would block the pads of a
// stream of that SSRC made later (a track sent again on the same sender), so
// they go too.
void clear_stream(GstElement* rtpbin, guint session, guint ssrc) {
  g_signal_emit_by_name(rtpbin, "clear-ssrc", session, ssrc);
  // The closing underscore keeps SSRC 12 from matching a longer one: "recv_rtp_src_0_12_" is no
  // prefix of "recv_rtp_src_0_123_96".
  const std::string prefix = "recv_rtp_src_" + std::to_string(session) + "_" + std::to_string(ssrc) + "_";
  // Pads are collected first and removed afterwards, because removing one changes the list that
  // the iterator walks.
  std::vector<GstPad*> stale;
  GstIterator* pads = gst_element_iterate_src_pads(rtpbin);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    gchar* name = gst_pad_get_name(pad);
    // The list takes its own reference, since g_value_reset below drops the one the iterator gave.
    if (std::string_view(name).starts_with(prefix) && GST_IS_GHOST_PAD(pad))
      stale.push_back(GST_PAD(gst_object_ref(pad)));
    g_free(name);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  for (GstPad* pad : stale) {
    // What the pad shows: nothing, or a FEC decoder fed by nothing now.
    GstElement* decoder = nullptr;
    // The decoder is reached through the ghost pad's target, so it must be found before the pad is
    // removed and released.
    if (GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad))) {
      decoder = gst_pad_get_parent_element(target);
      gst_object_unref(target);
    }
    gst_pad_set_active(pad, FALSE);
    gst_element_remove_pad(rtpbin, pad);
    gst_object_unref(pad);
    if (!decoder) continue;
    GstPad* input = gst_element_get_static_pad(decoder, "sink");
    const bool fed = input && gst_pad_is_linked(input);
    if (input) gst_object_unref(input);
    // A decoder whose input is still linked is in use and stays. The parent test limits the
    // removal to direct children of rtpbin.
    if (!fed && GST_OBJECT_PARENT(decoder) == GST_OBJECT(rtpbin)) {
      // An element must be in the NULL state before its last reference goes. The one from
      // gst_pad_get_parent_element keeps it valid past gst_bin_remove.
      gst_element_set_state(decoder, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(rtpbin), decoder);
    }
    gst_object_unref(decoder);
  }
}

// Video repairs loss: generic NACK and RTX are offered and answered, the
// receiver asks for what it lost and the sender resends it from a bounded
// history (webrtcbin's), where otherwise each loss costs a keyframe round trip.
void repair_loss(GstWebRTCRTPTransceiver* native) { g_object_set(native, "do-nack", TRUE, nullptr); }

}  // namespace

// Compares by the identity of the native object. The result shares ownership, so it stays usable
// after the lock is released.
std::shared_ptr<RtpTransceiver> PeerConnection::find_transceiver(GstWebRTCRTPTransceiver* native) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : transceivers_)
    if (t->native() == native) return t;
  return nullptr;
}

// Finds or creates the wrapper under a single lock, so on_pad_added and sync_transceivers,
// arriving on different threads, cannot make two for one native transceiver. `kind` counts only
// when a wrapper is created. Null means that no factory handles the kind.
std::shared_ptr<RtpTransceiver> PeerConnection::wrap_transceiver(GstWebRTCRTPTransceiver* native, MediaType kind) {
  std::lock_guard lock(mutex_);
  for (const auto& t : transceivers_)
    if (t->native() == native) return t;
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return nullptr;
  auto track = factory->create_remote_track(create_random_uuid());
  // The remote track begins as ended; sync_transceivers makes it live once the remote side is
  // known to send.
  track->set_state(TrackState::Ended);
  auto transceiver = std::make_shared<RtpTransceiver>(
      native, kind, std::make_shared<RtpSender>(kind, std::vector<std::string>{}, weak_from_this()),
      std::make_shared<RtpReceiver>(kind, std::move(track), weak_from_this()), weak_from_this());
  transceivers_.push_back(transceiver);
  return transceiver;
}

void PeerConnection::on_new_transceiver(GstWebRTCRTPTransceiver* native) {
  // Transceivers that webrtcbin makes for a remote offer answer only with the
  // codecs this engine can receive, under the offer's payload types.
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(native, "kind", &kind, nullptr);
  MediaBranchFactory* factory = branch_factory(kind == GST_WEBRTC_KIND_AUDIO ? MediaType::Audio : MediaType::Video);
  // The unknown kind needs its own test, because the line above maps whatever is not audio to
  // video.
  if (!factory || kind == GST_WEBRTC_KIND_UNKNOWN) return;
  if (kind == GST_WEBRTC_KIND_VIDEO) repair_loss(native);
  GstCaps* preferences = nullptr;
  g_object_get(native, "codec-preferences", &preferences, nullptr);
  // Preferences that are already set are kept. The property read returned a reference, which is
  // released on this path too.
  if (preferences) {
    gst_caps_unref(preferences);
    return;
  }
  // adopt_offered_sections passes the same false for transceivers that answer an offer; both
  // add_transceiver overloads pass true.
  GstCaps* caps = rtp_caps(factory->codecs(), false);
  g_object_set(native, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
}

void PeerConnection::on_pad_added(GstPad* pad) {
  // The signal also fires for the sink pads that add_transceiver requests; only source pads carry
  // received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* native = nullptr;
  g_object_get(pad, "transceiver", &native, nullptr);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may have no negotiated caps yet, so what it could carry is asked instead. Empty caps
  // have no first structure, hence the test below.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  // The strings belong to the caps, so they are copied before the caps are released.
  std::string media = s && gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
  std::string encoding =
      s && gst_structure_get_string(s, "encoding-name") ? gst_structure_get_string(s, "encoding-name") : "";
  if (caps) gst_caps_unref(caps);

  std::unique_ptr<ReceiveBranch> branch;
  std::shared_ptr<RtpTransceiver> transceiver;
  if (native) {
    transceiver = wrap_transceiver(native, media == "audio" ? MediaType::Audio : MediaType::Video);
    gst_object_unref(native);
  }
  if (transceiver) {
    if (auto* factory = branch_factory(transceiver->media_type()))
      branch = factory->create_receive_branch(encoding, transceiver->receiver()->track());
  }
  // The gate goes on even when there is no branch, so an undecodable stream has one too, and it is
  // listed for dropped_packets().
  auto gate = ReceiveGate::attach(pad);
  {
    std::lock_guard lock(mutex_);
    receive_gates_.push_back(gate);
  }
  if (!branch) {
    logging::log(LoggingSeverity::Warning, kPeerConnectionTransceiversFile,
                 "Received {} {} is dropped: it cannot be decoded here", media, encoding);
    return;
  }
  GstElement* element = branch->element();
  // The order matters: the element joins the pipeline and takes on its state before the gate feeds
  // it, since pads of an element that is not yet started refuse buffers.
  gst_bin_add(GST_BIN(pipeline_), element);
  gst_element_sync_state_with_parent(element);
  gate->feed(pipeline_, element);
  // A new pad for a receiver means a new stream (a reused section, a new
  // SSRC): the branch of its old pad goes.
  if (auto previous = transceiver->receiver()->attach(gate, std::move(branch)))
    previous->detach(factory_->network_thread());
}

// Takes down the receiving side of a transceiver whose remote side stopped sending. Without a gate
// there is nothing to do, so a second call has no effect until a new pad is attached.
void PeerConnection::release_received(RtpTransceiver& transceiver) {
  auto gate = transceiver.receiver()->release();
  if (!gate) return;
  // The pad webrtcbin ghosts is rtpbin's recv_rtp_src_<session>_<ssrc>_<pt>.
  guint session = 0;
  guint ssrc = 0;
  guint payload_type = 0;
  bool named = false;
  if (GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(gate->pad()))) {
    gchar* name = gst_pad_get_name(target);
    // "recv_rtp_src_0_1234_96" yields session 0, SSRC 1234 and payload type 96. Fewer than three
    // numbers leaves `named` false, and then the gate is detached but rtpbin is not touched.
    named = std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &payload_type) == 3;
    g_free(name);
    gst_object_unref(target);
  }
  gate->detach(factory_->network_thread());
  if (!named) return;
  // The posted task copies this pointer, so the reference to rtpbin lasts until clear_stream has
  // run.
  std::shared_ptr<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin"), gst_object_unref);
  if (!rtpbin) return;
  // Late packets of the SSRC stop before rtpbin, which would make its stream
  // anew; the stream it holds goes off the streaming threads.
  withdrawn_ssrcs_->withdraw(rtpbin.get(), ssrc);
  // Remembered for sync_transceivers, which lets the SSRC pass again if the section resumes
  // without naming any.
  transceiver.withdrawn_ssrc = ssrc;
  factory_->network_thread()->post([rtpbin, session, ssrc] { clear_stream(rtpbin.get(), session, ssrc); });
}

// Matches each usable audio or video section of the offer to a transceiver. With video sections
// "0" and "1" and one free video transceiver, "0" claims the free one and "1" gets a new
// receive-only one.
void PeerConnection::adopt_offered_sections() {
  // webrtcbin 1.22 makes transceivers for a remote offer's new sections only
  // when it answers; receivers exist as soon as the offer is set.
  auto remote = remote_description();
  if (!remote || remote->type() != SdpType::Offer) return;
  auto existing = transceivers();
  for (const auto& section : remote->media()) {
    MediaType kind = section.media == "audio" ? MediaType::Audio : MediaType::Video;
    if ((section.media != "audio" && section.media != "video") || section.rejected() || !branch_factory(kind)) continue;
    std::string mid = section.mid();
    // Until webrtcbin assigns a mid, offered_mid stands in for it, so setting the same offer again
    // does not claim a second transceiver.
    bool known = std::any_of(existing.begin(), existing.end(),
                             [&](const auto& t) { return t->mid().value_or(t->offered_mid) == mid; });
    if (known) continue;
    // The first transceiver of the kind that no section has taken answers it.
    auto unused = std::find_if(existing.begin(), existing.end(), [&](const auto& t) {
      return t->media_type() == kind && !t->mid() && t->offered_mid.empty();
    });
    if (unused != existing.end()) {
      (*unused)->offered_mid = mid;
      continue;
    }
    GstCaps* caps = rtp_caps(branch_factory(kind)->codecs(), false);
    GstWebRTCRTPTransceiver* native = nullptr;
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &native);
    gst_caps_unref(caps);
    if (!native) continue;
    auto transceiver = wrap_transceiver(native, kind);
    gst_object_unref(native);
    if (transceiver) {
      transceiver->offered_mid = mid;
      // Later sections of this offer must see the new transceiver, so that a mid is not taken
      // twice.
      existing.push_back(transceiver);
    }
  }
}

// Brings the wrappers in line with the current descriptions. receiving_announced remembers what
// the observer was told, so repeated calls report changes only: a section going to sendonly gives
// one on_track, a second call gives nothing, and a change to inactive gives one on_remove_track.
void PeerConnection::sync_transceivers() {
  GArray* natives = nullptr;
  g_signal_emit_by_name(webrtcbin_, "get-transceivers", &natives);
  auto remote = remote_description();
  // A section of the remote side's offer is received only where this side's
  // answer accepts it: a section the answer refuses (no codec this engine
  // can decode) never carries media, so no track is announced for it. While
  // the answer is being made the offer's codecs tell; once it is set, the
  // answer itself does.
  const bool remote_offers = remote && remote->type() == SdpType::Offer;
  // A remote offer together with a stable signaling state means that the local description is the
  // answer to it.
  const bool answered = remote_offers && signaling_state() == SignalingState::Stable;
  auto answer = answered ? local_description() : nullptr;
  for (guint i = 0; natives && i < natives->len; ++i) {
    auto* native = g_array_index(natives, GstWebRTCRTPTransceiver*, i);
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(native, "kind", &kind, nullptr);
    auto transceiver = wrap_transceiver(native, kind == GST_WEBRTC_KIND_AUDIO ? MediaType::Audio : MediaType::Video);
    if (!transceiver) continue;
    // A section matched by adopt_offered_sections is known by offered_mid until webrtcbin sets the
    // real mid.
    auto mid = transceiver->mid().value_or(transceiver->offered_mid);
    transceiver->sender()->set_mid(mid);
    transceiver->receiver()->set_mid(mid);
    const MediaSection* section = remote && !mid.empty() ? remote->find_media(mid) : nullptr;
    // Stays true when the remote description is an answer, because this side made the offer and
    // has nothing to accept.
    bool accepted = true;
    if (answered) {
      const MediaSection* ours = answer && !mid.empty() ? answer->find_media(mid) : nullptr;
      // A section that the answer lacks counts as refused, just like a rejected one.
      accepted = ours && !ours->rejected();
    } else if (remote_offers && section) {
      accepted = offers_a_codec_we_take(*section, branch_factory(transceiver->media_type()));
    }
    // The direction is written from the remote side's view, so sendrecv and sendonly are the two
    // in which it sends.
    bool remote_sends = section && !section->rejected() && accepted &&
                        (section->direction() == "sendrecv" || section->direction() == "sendonly");
    auto receiver = transceiver->receiver();
    if (remote_sends && !transceiver->receiving_announced) {
      transceiver->receiving_announced = true;
      // Packets of a withdrawn stream pass again only if the section names
      // its SSRC again: a section reused for a new stream leaves the old one
      // withdrawn, as the remote side still reports on it for a while, and
      // each report would make its stream anew. A section that names no
      // SSRC may bring back any, so the old one passes again then.
      const auto sent = section->ssrcs();
      for (uint32_t ssrc : sent) withdrawn_ssrcs_->restore(ssrc);
      // The exchange clears the remembered SSRC in either case. If 1234 was withdrawn and the
      // section names 5678, 5678 is restored and 1234 stays blocked; if it names none, 1234 is
      // restored.
      if (auto withdrawn = std::exchange(transceiver->withdrawn_ssrc, {}); withdrawn && sent.empty())
        withdrawn_ssrcs_->restore(*withdrawn);
      // Receiver, track and streams are updated before the observer is called, so its callbacks
      // see the new state.
      receiver->set_receiving(true);
      receiver->track()->set_state(TrackState::Live);
      std::vector<std::shared_ptr<MediaStream>> streams;
      // The same track joins one new stream object for each id; a section with no id announces the
      // track with an empty list.
      for (const auto& id : section->stream_ids()) {
        auto stream = std::make_shared<MediaStream>(id);
        stream->add_track(receiver->track());
        streams.push_back(std::move(stream));
      }
      receiver->set_streams(streams);
      if (observer_) {
        observer_->on_track(transceiver);
        observer_->on_add_track(receiver, streams);
      }
    } else if (!remote_sends && transceiver->receiving_announced) {
      transceiver->receiving_announced = false;
      receiver->set_receiving(false);
      // The stream is released before the track is marked as ended and the observer hears of it.
      release_received(*transceiver);
      receiver->track()->set_state(TrackState::Ended);
      if (observer_) observer_->on_remove_track(receiver);
    }
  }
  if (natives) g_array_unref(natives);
}

// Checks the input, tries to reuse an idle sender and otherwise builds a new one. The branch is
// made and configured before webrtcbin is asked for a pad, so a missing encoder or a bad encoding
// fails without leaving a transceiver behind.
RtcErrorOr<std::shared_ptr<RtpTransceiver>> PeerConnection::add_transceiver(std::shared_ptr<MediaStreamTrack> track,
                                                                            const RtpTransceiverInit& init) {
  if (closed_) return std::unexpected(closed_error());
  if (!track) return rtc_error(RtcErrorType::InvalidParameter, "The track is missing");
  MediaType kind = track->media_type();
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return rtc_error(RtcErrorType::UnsupportedParameter, "This engine cannot send " + track->kind());
  if (init.send_encodings.size() > 1)
    logging::log(LoggingSeverity::Warning, kPeerConnectionTransceiversFile,
                 "Simulcast is not supported by webrtcbin 1.22: only the first of {} encodings is sent",
                 init.send_encodings.size());
  // Three outcomes: an error or a reused transceiver is returned as it is, while a null pointer
  // means that none was free and a new one is needed.
  if (auto reused = reuse_sender(track, init); !reused || *reused) return reused;
  auto codecs = factory->codecs();
  if (codecs.empty()) return rtc_error(RtcErrorType::UnsupportedParameter, "No codec can send " + track->kind());
  // The first codec in the factory's list gets the encoder. replace_send_branch can still change
  // it until the sender is linked.
  auto branch = factory->create_send_branch(codecs.front());
  if (!branch) return rtc_error(RtcErrorType::InternalError, "No encoder for " + codecs.front().name);
  if (!init.send_encodings.empty())
    if (auto set = branch->set_encoding(init.send_encodings.front()); !set) return std::unexpected(set.error());

  // Requesting a sink pad is what makes webrtcbin create the sending transceiver, which is then
  // read from the pad.
  GstPad* pad = gst_element_request_pad_simple(webrtcbin_, "sink_%u");
  if (!pad) return rtc_error(RtcErrorType::InternalError, "webrtcbin refused a new sender");
  GstWebRTCRTPTransceiver* native = nullptr;
  g_object_get(pad, "transceiver", &native, nullptr);
  if (!native) {
    // Gives the pad back to webrtcbin and then drops our own reference, so that the failed attempt
    // leaves nothing.
    gst_element_release_request_pad(webrtcbin_, pad);
    gst_object_unref(pad);
    return rtc_error(RtcErrorType::InternalError, "webrtcbin made no transceiver");
  }
  if (!init.stream_ids.empty()) set_pad_msid(pad, init.stream_ids);
  GstCaps* caps = rtp_caps(codecs, true);
  g_object_set(native, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
  if (kind == MediaType::Video) repair_loss(native);

  // Cannot be null here: wrapping fails only without a factory for the kind, and that was checked
  // above.
  auto transceiver = wrap_transceiver(native, kind);
  gst_object_unref(native);
  transceiver->set_direction(init.direction);
  auto sender = transceiver->sender();
  sender->set_stream_ids(init.stream_ids);
  sender->set_track(track);

  sender->set_branch(std::move(branch));
  {
    std::lock_guard lock(mutex_);
    // The pad's reference travels with the pair, and link_new_senders releases it.
    unlinked_senders_.emplace_back(sender, pad);
  }
  request_negotiation();
  return transceiver;
}

// Finds a sender that remove_track left idle and gives it the new track, so no further section is
// needed. Returns a null pointer when none fits. `track` must not be null, which add_transceiver
// has checked.
RtcErrorOr<std::shared_ptr<RtpTransceiver>> PeerConnection::reuse_sender(const std::shared_ptr<MediaStreamTrack>& track,
                                                                         const RtpTransceiverInit& init) {
  std::shared_ptr<RtpTransceiver> reused;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : transceivers_) {
      auto sender = t->sender();
      bool linked = std::none_of(unlinked_senders_.begin(), unlinked_senders_.end(),
                                 [&](const auto& entry) { return entry.first == sender; });
      // A transceiver made without a track has no send branch and is passed over, as is a sender
      // still waiting to be linked.
      if (t->media_type() == track->media_type() && sender->branch() && !sender->track() && linked) {
        reused = t;
        break;
      }
    }
  }
  if (!reused) return nullptr;
  auto sender = reused->sender();
  // The encoding is the one step that can fail, so it comes before the sender is changed.
  if (!init.send_encodings.empty())
    if (auto set = sender->branch()->set_encoding(init.send_encodings.front()); !set)
      return std::unexpected(set.error());
  sender->set_stream_ids(init.stream_ids);
  if (GstPad* pad = send_pad(reused->native())) {
    set_pad_msid(pad, init.stream_ids);
    gst_object_unref(pad);
  }
  sender->set_track(track);
  reused->set_direction(init.direction);
  request_negotiation();
  return reused;
}

// Finds the sink pad that belongs to a transceiver by asking each pad for its owner. The caller
// must release the returned reference; null means that there is no such pad.
GstPad* PeerConnection::send_pad(GstWebRTCRTPTransceiver* native) const {
  GstPad* found = nullptr;
  GstIterator* pads = gst_element_iterate_sink_pads(webrtcbin_);
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    GstWebRTCRTPTransceiver* owner = nullptr;
    g_object_get(pad, "transceiver", &owner, nullptr);
    if (owner == native) found = GST_PAD(gst_object_ref(pad));
    if (owner) gst_object_unref(owner);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  return found;
}

RtcErrorOr<std::shared_ptr<RtpTransceiver>> PeerConnection::add_transceiver(MediaType kind,
                                                                            const RtpTransceiverInit& init) {
  if (closed_) return std::unexpected(closed_error());
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return rtc_error(RtcErrorType::UnsupportedParameter, "This engine has no " + media_type_name(kind));
  GstCaps* caps = rtp_caps(factory->codecs(), true);
  GstWebRTCRTPTransceiver* native = nullptr;
  // Only Inactive is passed on. SendRecv, SendOnly and RecvOnly all become receive-only, the first
  // two with a warning.
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  if (init.direction == RtpTransceiverDirection::Inactive) direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
  g_signal_emit_by_name(webrtcbin_, "add-transceiver", direction, caps, &native);
  gst_caps_unref(caps);
  if (!native) return rtc_error(RtcErrorType::InternalError, "webrtcbin refused a new transceiver");
  if (init.direction == RtpTransceiverDirection::SendRecv || init.direction == RtpTransceiverDirection::SendOnly)
    logging::log(LoggingSeverity::Warning, kPeerConnectionTransceiversFile,
                 "A transceiver without a track receives only: webrtcbin 1.22 cannot attach a track later");
  auto transceiver = wrap_transceiver(native, kind);
  gst_object_unref(native);
  transceiver->sender()->set_stream_ids(init.stream_ids);
  request_negotiation();
  return transceiver;
}

RtcErrorOr<std::shared_ptr<RtpSender>> PeerConnection::add_track(std::shared_ptr<MediaStreamTrack> track,
                                                                 const std::vector<std::string>& stream_ids) {
  auto transceiver =
      add_transceiver(std::move(track), RtpTransceiverInit{RtpTransceiverDirection::SendRecv, stream_ids});
  if (!transceiver) return std::unexpected(transceiver.error());
  return (*transceiver)->sender();
}

// Stops sending but keeps the transceiver and its branch, which is what reuse_sender later looks
// for. Removing a track twice succeeds the second time without doing anything.
RtcErrorOr<void> PeerConnection::remove_track(const std::shared_ptr<RtpSender>& sender) {
  if (closed_) return std::unexpected(closed_error());
  std::shared_ptr<RtpTransceiver> owner;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : transceivers_)
      if (t->sender() == sender) owner = t;
  }
  if (!owner) return rtc_error(RtcErrorType::InvalidParameter, "The sender is not part of this peer connection");
  if (!sender->track()) return {};
  sender->set_track(nullptr);
  // Only the sending half is taken away: SendRecv becomes RecvOnly and SendOnly becomes Inactive.
  // The other directions send nothing and stay.
  auto direction = owner->direction();
  if (direction == RtpTransceiverDirection::SendRecv) return owner->set_direction(RtpTransceiverDirection::RecvOnly);
  if (direction == RtpTransceiverDirection::SendOnly) return owner->set_direction(RtpTransceiverDirection::Inactive);
  return {};
}

// Swaps the encoder branch while the sender still waits in unlinked_senders_. Once
// link_new_senders has taken it from that list, the change is refused.
RtcErrorOr<void> PeerConnection::replace_send_branch(RtpSender& sender, const RtpCodecCapability& codec) {
  MediaBranchFactory* factory = branch_factory(sender.media_type());
  if (!factory || !sender.branch()) return rtc_error(RtcErrorType::InvalidState, "The sender has no media");
  {
    std::lock_guard lock(mutex_);
    bool linked = std::none_of(unlinked_senders_.begin(), unlinked_senders_.end(),
                               [&](const auto& entry) { return entry.first.get() == &sender; });
    if (linked)
      return rtc_error(RtcErrorType::InvalidModification,
                       "The codec of a sender cannot change once it has been offered: webrtcbin 1.22 keeps the first");
  }
  auto branch = factory->create_send_branch(codec);
  if (!branch) return rtc_error(RtcErrorType::InternalError, "No encoder for " + codec.name);
  sender.set_branch(std::move(branch));
  return {};
}

void PeerConnection::link_new_senders() {
  std::vector<std::pair<std::shared_ptr<RtpSender>, GstPad*>> pending;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list at once links each sender a single time and leaves the lock free
    // during the GStreamer calls below, as on_pad_added takes the same lock.
    pending.swap(unlinked_senders_);
  }
  for (auto& [sender, pad] : pending) {
    // The branch is read only now, so one set by replace_send_branch in the meantime is the one
    // that gets linked.
    GstElement* element = sender->branch()->element();
    gst_bin_add(GST_BIN(pipeline_), element);
    GstPad* src = gst_element_get_static_pad(element, "src");
    if (gst_pad_link(src, pad) != GST_PAD_LINK_OK)
      logging::log(LoggingSeverity::Error, kPeerConnectionTransceiversFile,
                   "The {} sender cannot be linked to webrtcbin", sender->branch()->codec().name);
    gst_object_unref(src);
    gst_object_unref(pad);
    // Starts the element after linking, so that its first buffers already have a peer to go to.
    gst_element_sync_state_with_parent(element);
  }
}

// Starts a one-second timer whose first tick comes a second from now. The callback runs on the
// clock's thread, so it only posts the checks. Its data is a heap-allocated weak pointer: the
// timer does not keep the connection alive, and the last function deletes the pointer when the
// timer lets go of it.
void PeerConnection::watch_receiving() {
  GstClock* clock = gst_system_clock_obtain();
  receive_watch_ = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + GST_SECOND, GST_SECOND);
  gst_object_unref(clock);
  gst_clock_id_wait_async(
      receive_watch_,
      [](GstClock*, GstClockTime, GstClockID, gpointer data) -> gboolean {
        if (auto pc = static_cast<std::weak_ptr<PeerConnection>*>(data)->lock())
          pc->post([](PeerConnection& pc) {
            pc.check_receiving();
            pc.estimate_bandwidth();
          });
        return TRUE;
      },
      new std::weak_ptr<PeerConnection>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<PeerConnection>*>(data); });
}

// Warns once when an announced stream stays silent. If the count is 100 at second 0 and still 100
// at second 5, a warning is logged; a count of 101 starts a new period, which may warn again.
void PeerConnection::check_receiving() {
  constexpr auto kQuietLimit = std::chrono::seconds(5);
  if (closed_ || peer_connection_state() != PeerConnectionState::Connected) {
    // Time spent unconnected must not count as silence, so each period starts afresh after a
    // reconnect.
    quiet_.clear();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  for (const auto& t : transceivers()) {
    const RtpReceiver* receiver = t->receiver().get();
    if (!t->receiving_announced) {
      quiet_.erase(receiver);
      continue;
    }
    const uint64_t packets = t->receiver()->received_packets();
    // try_emplace leaves an existing entry alone, so `since` keeps the time at which the count
    // last changed.
    auto [entry, added] = quiet_.try_emplace(receiver, Quiet{packets, now, false});
    Quiet& quiet = entry->second;
    if (packets != quiet.packets) {
      quiet = Quiet{packets, now, false};
    } else if (!quiet.logged && now - quiet.since >= kQuietLimit) {
      quiet.logged = true;
      logging::log(LoggingSeverity::Warning, kPeerConnectionTransceiversFile,
                   "Connected, but nothing received for {} s on section {} while the remote side says it sends",
                   std::chrono::duration_cast<std::chrono::seconds>(now - quiet.since).count(), t->mid().value_or("?"));
    }
  }
}

// Adds what the listed gates dropped to what was stopped for withdrawn SSRCs: gates with 3 and 4
// and a withdrawn count of 5 give 12.
uint64_t PeerConnection::dropped_packets() const {
  std::lock_guard lock(mutex_);
  uint64_t dropped = 0;
  for (const auto& gate : receive_gates_) dropped += gate->dropped();
  return dropped + withdrawn_ssrcs_->dropped();
}

// Returns a copy, so callers can loop without holding the lock and call functions that take it
// themselves.
std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::transceivers() const {
  std::lock_guard lock(mutex_);
  return transceivers_;
}

// A snapshot in transceiver order. It includes senders without a track, as wrap_transceiver gives
// each transceiver a sender.
std::vector<std::shared_ptr<RtpSender>> PeerConnection::senders() const {
  std::vector<std::shared_ptr<RtpSender>> out;
  for (const auto& t : transceivers()) out.push_back(t->sender());
  return out;
}

// Built the same way, so receivers whose remote side is not sending are in the list as well.
std::vector<std::shared_ptr<RtpReceiver>> PeerConnection::receivers() const {
  std::vector<std::shared_ptr<RtpReceiver>> out;
  for (const auto& t : transceivers()) out.push_back(t->receiver());
  return out;
}

}  // namespace kest::engine
