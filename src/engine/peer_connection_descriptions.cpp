/*
 * Carries each offer, answer or set request to webrtcbin as a promise in two stages: the first
 * callback reads the raw reply into an engine type, the second acts on it and tells the observer.
 * Requests refused early are posted instead, so their failures are not reported from inside the
 * call. The closed flag is tested on entry and again when the reply arrives, because close() may
 * run in between. A description that was made has its msid and ssrc lines rewritten before the
 * observer gets it, while one that was set updates transceivers and states before completion is
 * reported.
 */
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>

#include "core/text/utf8.hpp"
#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/peer_connection.hpp"
#include "engine/process_exit.hpp"
#include "engine/thread.hpp"

// Session-description handling: offers and answers made and set through
// webrtcbin's promises, candidates handed over, descriptions read back.

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionDescriptionsFile = "peer_connection_descriptions.cpp";

GstWebRTCSDPType to_native(SdpType type) {
  switch (type) {
    case SdpType::Offer:
      return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::PrAnswer:
      return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::Answer:
      return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::Rollback:
      return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  // Reached only by a value outside the enumerators, which is then treated as an offer.
  return GST_WEBRTC_SDP_TYPE_OFFER;
}

// The default case takes in the native offer as well as values this engine has no name for.
SdpType from_native(GstWebRTCSDPType type) {
  switch (type) {
    case GST_WEBRTC_SDP_TYPE_PRANSWER:
      return SdpType::PrAnswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER:
      return SdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK:
      return SdpType::Rollback;
    default:
      return SdpType::Offer;
  }
}

// Converts by way of SDP text: the native message is printed and parsed again into the engine's
// own type. The argument stays with the caller, who must free it. Null comes back both for a null
// argument, silently, and for text that does not parse, which is logged.
std::unique_ptr<SessionDescription> from_native(GstWebRTCSessionDescription* description) {
  if (!description) return nullptr;
  std::string text = gst::take(gst_sdp_message_as_text(description->sdp));
  auto parsed = SessionDescription::parse(from_native(description->type), text);
  if (!parsed) {
    logging::log(LoggingSeverity::Error, kPeerConnectionDescriptionsFile,
                 "webrtcbin produced an unreadable description: {}", parsed.error().message());
    return nullptr;
  }
  return std::move(*parsed);
}

// The error a webrtcbin reply carries, if any.
std::optional<RtcError> reply_error(const GstStructure* reply, bool replied, std::string_view operation) {
  // Without a reply the request counts as failed; a reply that lacks an error field, or is null,
  // counts as success here.
  if (!replied) return RtcError(RtcErrorType::InternalError, std::string(operation) + " was interrupted");
  GError* error = nullptr;
  if (reply && gst_structure_has_field(reply, "error"))
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  if (!error) return std::nullopt;
  // gst_structure_get hands out a copy of the GError, so the message is copied out before the
  // error is freed. Its domain and code are dropped: whatever webrtcbin objects to becomes
  // InvalidParameter.
  RtcError out(RtcErrorType::InvalidParameter, text::valid_utf8(error->message));
  g_error_free(error);
  return out;
}

}  // namespace

void PeerConnection::create_offer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                  const OfferAnswerOptions& options) {
  create_description(true, std::move(observer), options);
}

void PeerConnection::create_answer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                   const OfferAnswerOptions& options) {
  create_description(false, std::move(observer), options);
}

void PeerConnection::create_description(bool offer, std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                        const OfferAnswerOptions& options) {
  // Posts the failure with its own copy of the observer. It refers to the parameter, so it may be
  // used only before the observer is moved into the promise below.
  auto fail = [&](RtcError error) { post([observer, error](PeerConnection&) { observer->on_failure(error); }); };
  if (closed_) return fail(closed_error());
  // Making an offer or answer builds the transports (DTLS and SRTP elements);
  // the hold goes with the promise, once webrtcbin is done with it.
  auto hold = ExitHold::take();
  if (!hold) return fail(ending_error());
  if (options.num_simulcast_layers > 1)
    logging::log(LoggingSeverity::Warning, kPeerConnectionDescriptionsFile,
                 "{} simulcast layers were asked for; one layer is sent", options.num_simulcast_layers);
  if (offer) {
    for (auto [kind, wanted] : {std::pair{MediaType::Video, options.offer_to_receive_video},
                                std::pair{MediaType::Audio, options.offer_to_receive_audio}}) {
      // Both -1 (unset) and 0 add nothing, and a kind without a branch factory is skipped. A count
      // above 1 is no different from 1: with offer_to_receive_video = 2 and no video transceiver
      // yet, one receive-only transceiver is added; with one present, even a sending one, none is.
      if (wanted <= 0 || !branch_factory(kind)) continue;
      auto existing = transceivers();
      if (std::none_of(existing.begin(), existing.end(), [kind](const auto& t) { return t->media_type() == kind; }))
        add_transceiver(kind, RtpTransceiverInit{RtpTransceiverDirection::RecvOnly});
    }
  }
  // This and the renumbering below must come before the signal is emitted, since webrtcbin writes
  // the description from the pads and caps it has at that moment.
  link_new_senders();
  if (!offer) number_header_extensions_as_offered();
  using Made = RtcErrorOr<std::shared_ptr<SessionDescription>>;
  GstPromise* promise = gst::reply_promise<Made>(
      signaling_thread(),
      [offer, hold = std::move(hold)](const GstStructure* reply, bool replied) -> Made {
        if (auto error = reply_error(reply, replied, offer ? "Creating an offer" : "Creating an answer"))
          return std::unexpected(*error);
        // The structure gives out a copy, which is freed once it has been converted.
        GstWebRTCSessionDescription* native = nullptr;
        const char* field = offer ? "offer" : "answer";
        if (reply && gst_structure_has_field(reply, field))
          gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &native, nullptr);
        std::shared_ptr<SessionDescription> description = from_native(native);
        if (native) gst_webrtc_session_description_free(native);
        // Covers both a reply without the expected field and a description that could not be
        // parsed.
        if (!description) return rtc_error(RtcErrorType::InternalError, "webrtcbin gave no description");
        return description;
      },
      [weak = weak_from_this(), observer = std::move(observer)](Made made) {
        // The promise holds the connection weakly, so a pending reply does not keep it alive; if
        // it is gone by then, the observer is not called.
        auto pc = weak.lock();
        if (!pc) return;
        if (pc->closed_) return observer->on_failure(closed_error());
        if (!made) return observer->on_failure(made.error());
        // The result arrives in a shared_ptr, but on_success takes sole ownership, so a clone is
        // annotated and handed over.
        auto out = (*made)->clone();
        pc->annotate_streams(*out);
        observer->on_success(std::move(out));
      });
  // An answer restarts ICE by itself when the offer's credentials changed.
  GstStructure* native_options =
      offer && options.ice_restart ? gst_structure_new("options", "ice-restart", G_TYPE_BOOLEAN, TRUE, nullptr) : nullptr;
  g_signal_emit_by_name(webrtcbin_, offer ? "create-offer" : "create-answer", native_options, promise);
  if (native_options) gst_structure_free(native_options);
  // Emitting the signal leaves this function's own promise reference in place, so it is released
  // here; the options structure above is freed for the same reason.
  gst_promise_unref(promise);
}

// The shared_ptr captured in the callback keeps the observer alive until completion, and lets
// local and remote descriptions share one path.
void PeerConnection::set_local_description(std::unique_ptr<SessionDescription> description,
                                           std::shared_ptr<SetLocalDescriptionObserver> observer) {
  set_description(true, std::move(description),
                  [observer](RtcErrorOr<void> done) { observer->on_set_local_description_complete(std::move(done)); });
}

void PeerConnection::set_remote_description(std::unique_ptr<SessionDescription> description,
                                            std::shared_ptr<SetRemoteDescriptionObserver> observer) {
  set_description(false, std::move(description),
                  [observer](RtcErrorOr<void> done) { observer->on_set_remote_description_complete(std::move(done)); });
}

void PeerConnection::set_description(bool local, std::unique_ptr<SessionDescription> description,
                                     std::function<void(RtcErrorOr<void>)> complete) {
  auto fail = [&](RtcError error) { post([complete, error](PeerConnection&) { complete(std::unexpected(error)); }); };
  if (closed_) return fail(closed_error());
  auto hold = ExitHold::take();
  if (!hold) return fail(ending_error());
  if (!description) return fail(RtcError(RtcErrorType::InvalidParameter, "The description is missing"));
  if (description->type() == SdpType::Rollback)
    return fail(RtcError(RtcErrorType::UnsupportedOperation, "Rollback is not supported by this engine"));
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(description->to_string().c_str(), &sdp) != GST_SDP_OK) {
    // sdp starts as null, so this frees only what a failed parse has left behind.
    if (sdp) gst_sdp_message_free(sdp);
    return fail(RtcError(RtcErrorType::SyntaxError, "The description cannot be read by webrtcbin"));
  }
  // The native description takes over sdp; freeing it at the end frees the message too, so sdp
  // must not be freed separately from here on.
  GstWebRTCSessionDescription* native = gst_webrtc_session_description_new(to_native(description->type()), sdp);
  // An empty optional means success.
  GstPromise* promise = gst::reply_promise<std::optional<RtcError>>(
      signaling_thread(),
      [hold = std::move(hold)](const GstStructure* reply, bool replied) {
        return reply_error(reply, replied, "Setting a description");
      },
      [weak = weak_from_this(), complete = std::move(complete), local](std::optional<RtcError> error) {
        auto pc = weak.lock();
        if (!pc) return;
        if (pc->closed_) return complete(std::unexpected(closed_error()));
        if (error) return complete(std::unexpected(*error));
        // Order matters: sections from the remote side are adopted before the transceivers are
        // synchronised, and states are reported before complete(), so the caller's completion
        // finds both up to date. On an error none of this runs. Adoption is also run for remote
        // answers, not just offers.
        if (!local) pc->adopt_offered_sections();
        pc->sync_transceivers();
        pc->report_states();
        complete({});
      });
  g_signal_emit_by_name(webrtcbin_, local ? "set-local-description" : "set-remote-description", native, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(native);
}

void PeerConnection::add_ice_candidate(std::unique_ptr<IceCandidate> candidate, AddIceCandidateCallback callback) {
  // Moves the callback into the posted task, so it can be used once; each path through the
  // function calls it exactly once.
  auto finish = [&](RtcErrorOr<void> done) {
    post([callback = std::move(callback), done](PeerConnection&) { callback(done); });
  };
  if (closed_) return finish(std::unexpected(closed_error()));
  if (!candidate) return finish(rtc_error(RtcErrorType::InvalidParameter, "The candidate is missing"));
  auto remote = remote_description();
  if (!remote) return finish(rtc_error(RtcErrorType::InvalidState, "The remote description was null"));
  int mline = candidate->sdp_mline_index();
  if (!candidate->sdp_mid().empty()) {
    auto index = remote->mline_index(candidate->sdp_mid());
    if (!index)
      return finish(rtc_error(RtcErrorType::InvalidParameter, "No media section has the mid " + candidate->sdp_mid()));
    mline = *index;
  }
  // With two media sections, 0 and 1 pass while -1 and 2 are refused. The cast to unsigned below
  // relies on this, as -1 would turn into a huge index.
  if (mline < 0 || mline >= static_cast<int>(remote->media().size()))
    return finish(rtc_error(RtcErrorType::InvalidRange, "The candidate's media line index is out of range"));
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(mline), candidate->to_string().c_str());
  // webrtcbin 1.22 reports no outcome for a candidate; it was handed over.
  finish({});
}

void PeerConnection::annotate_streams(SessionDescription& description) const {
  // webrtcbin names a sender's SSRC only once media has flowed, and then with
  // its own track id ("webrtctransceiverN"). A media server matches a
  // published track to its request by the track id of the msid, so every
  // msid webrtcbin wrote goes, and each sending section is given the ids its
  // track was added with.
  std::vector<std::shared_ptr<RtpTransceiver>> unassociated;
  // Transceivers without a mid, as new ones are before their section is negotiated, are matched by
  // order. With A on mid "0" and B and C without one, sections "0", "1" and "2" go to A, B and C;
  // the order of transceivers() therefore decides who gets which ids.
  auto all = transceivers();
  for (const auto& t : all)
    if (!t->mid()) unassociated.push_back(t);
  size_t next = 0;
  for (size_t i = 0; i < description.media().size(); ++i) {
    const MediaSection& section = description.media()[i];
    if (section.media == "application") continue;
    // Done before an owner is looked for, so receiving sections and those without a track lose
    // their msids too. Among ssrc lines, "1234 msid:- x" goes while "1234 cname:y" stays, which
    // keeps webrtcbin's SSRC available below.
    description.remove_media_attributes(i, "msid");
    description.remove_media_attributes(i, "ssrc", [](std::string_view value) {
      auto space = value.find(' ');
      return space != std::string_view::npos && value.substr(space + 1).starts_with("msid:");
    });
    std::shared_ptr<RtpTransceiver> owner;
    for (const auto& t : all)
      if (t->mid() == section.mid()) owner = t;
    // Only a section that no mid matched uses up an entry of the unassociated list.
    if (!owner && next < unassociated.size()) owner = unassociated[next++];
    if (!owner) continue;
    auto sender = owner->sender();
    auto track = sender->track();
    if (!track || !sender->branch()) continue;
    const std::string direction = section.direction();
    if (direction != "sendonly" && direction != "sendrecv") continue;
    std::vector<std::string> streams = sender->stream_ids();
    // "-" is the msid notation for a track that belongs to no stream; track "cam" then gives
    // "msid:- cam".
    if (streams.empty()) streams.push_back("-");
    for (const auto& id : streams) description.add_media_attribute(i, "msid:" + id + " " + track->id());
    // With every section bundled on one transport, the receiver tells the
    // senders apart by their SSRC: webrtcbin's when it wrote one, else ours.
    std::vector<std::string> ssrcs;
    // One SSRC may have several attribute lines, so each number is kept once; a value without a
    // space is taken whole.
    for (const auto& value : section.attributes("ssrc")) {
      auto number = value.substr(0, value.find(' '));
      if (std::find(ssrcs.begin(), ssrcs.end(), number) == ssrcs.end()) ssrcs.push_back(number);
    }
    // The cname is fixed for the connection, so senders announced this way share it.
    if (ssrcs.empty()) {
      ssrcs.push_back(std::to_string(sender->ssrc()));
      description.add_media_attribute(i, "ssrc:" + ssrcs.front() + " cname:" + cname_);
    }
    // Writes one line per SSRC and stream: SSRC 1234 with streams "a" and "b" and track "cam"
    // gives "ssrc:1234 msid:a cam" and "ssrc:1234 msid:b cam".
    for (const auto& ssrc : ssrcs)
      for (const auto& id : streams)
        description.add_media_attribute(i, "ssrc:" + ssrc + " msid:" + id + " " + track->id());
  }
}

// Each call reads and parses afresh, so the caller owns the result and changing it does not affect
// webrtcbin. Null means there is no webrtcbin, the slot is unset or the text was unreadable.
// annotate_streams is not applied here.
std::unique_ptr<SessionDescription> PeerConnection::description(DescriptionSlot slot) const {
  if (!webrtcbin_) return nullptr;
  const char* property = slot == DescriptionSlot::Local          ? "local-description"
                         : slot == DescriptionSlot::Remote       ? "remote-description"
                         : slot == DescriptionSlot::CurrentLocal ? "current-local-description"
                                                                 : "current-remote-description";
  GstWebRTCSessionDescription* native = nullptr;
  g_object_get(webrtcbin_, property, &native, nullptr);
  auto out = from_native(native);
  if (native) gst_webrtc_session_description_free(native);
  return out;
}

std::unique_ptr<SessionDescription> PeerConnection::local_description() const {
  return description(DescriptionSlot::Local);
}

// webrtcbin prefers a pending description over the current one for this property, so
// add_ice_candidate can match candidates against an offer that has not been answered yet.
std::unique_ptr<SessionDescription> PeerConnection::remote_description() const {
  return description(DescriptionSlot::Remote);
}

std::unique_ptr<SessionDescription> PeerConnection::current_local_description() const {
  return description(DescriptionSlot::CurrentLocal);
}

std::unique_ptr<SessionDescription> PeerConnection::current_remote_description() const {
  return description(DescriptionSlot::CurrentRemote);
}

}  // namespace kest::engine
