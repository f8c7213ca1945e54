// The room's two peer connections per participant: the publisher connection
// (the client offers, the server answers) and the subscriber connection (the
// server offers). webrtcbin never sees a transceiver change direction (it
// cannot turn an m-line back on): the client is offered an unused sender as
// inactive while webrtcbin keeps it sending, and the descriptions are
// translated both ways.

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fake_media_server/room.hpp"
#include "fake_media_server/sdp_text.hpp"
#include "fake_media_server/server_log.hpp"

namespace kest::test::media {

namespace {

// A callback that runs only while the participant is alive and in a room,
// in the room it is in by then (a move takes it to another).
template <class Function>
auto bound(std::weak_ptr<Participant> participant, Function function) {
  // The handler holds the participant weakly, so a connection, channel or timer that stores it
  // does not keep the participant alive. When the participant, its room or its publisher
  // connection is gone, the call does nothing.
  return [participant, function](auto&&... args) {
    auto p = participant.lock();
    auto room = p ? p->room.lock() : nullptr;
    if (room && p->publisher) function(*room, p, std::forward<decltype(args)>(args)...);
  };
}

bool is_media(const SdpText::Media& m) { return m.kind() == "audio" || m.kind() == "video"; }

constexpr std::string_view kAudioLevel = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// The header extensions of published media a real server keeps in its answer.
bool kept_extension(std::string_view extmap) {
  constexpr std::string_view kept[] = {"urn:ietf:params:rtp-hdrext:sdes:mid", kAudioLevel,
                                       "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
                                       "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"};
  const auto space = extmap.find(' ');
  if (space == std::string_view::npos) return false;
  // For a value such as "3 urn:x attr" the first cut leaves "urn:x attr" and the second "urn:x";
  // only the URI is compared, since the number is the client's choice.
  auto uri = extmap.substr(space + 1);
  uri = uri.substr(0, uri.find(' '));
  return std::ranges::find(kept, uri) != std::end(kept);
}

// The first ICE user name of a description, "" when none.
std::string ice_ufrag(std::string_view sdp) {
  const auto at = sdp.find("a=ice-ufrag:");
  if (at == std::string_view::npos) return {};
  // 12 is the length of "a=ice-ufrag:". When no line end follows, the subtraction gives a huge
  // length and substr stops at the end of the text.
  const auto start = at + 12;
  return std::string(sdp.substr(start, sdp.find_first_of("\r\n", start) - start));
}

std::string random_text(std::size_t length) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(generator)];
  return text;
}

// The description with new ICE credentials, one pair for the bundled transport.
std::string with_new_credentials(const std::string& text) {
  auto sdp = SdpText::parse(text);
  const std::string ufrag = random_text(16), pwd = random_text(32);
  // Every section gets the same pair, because bundled sections share one transport and must agree
  // on its credentials. The lengths of 16 and 32 lie above the minimum ICE sets for each.
  for (auto& m : sdp.media)
    for (auto& line : m.lines) {
      if (line.starts_with("a=ice-ufrag:")) line = "a=ice-ufrag:" + ufrag;
      if (line.starts_with("a=ice-pwd:")) line = "a=ice-pwd:" + pwd;
    }
  return sdp.str();
}

// A refused section is answered with port 0 and leaves the bundle.
void reject_section(SdpText& sdp, const std::string& mid) {
  for (auto& m : sdp.media) {
    if (m.mid() != mid) continue;
    auto& line = m.lines.front();
    const auto port = line.find(' ');
    // Only the second word of the m= line is replaced: "m=video 9 UDP/TLS/RTP/SAVPF 96" becomes
    // "m=video 0 UDP/TLS/RTP/SAVPF 96". The section itself stays, since an answer must have as
    // many sections as its offer, in the same order.
    line.replace(port + 1, line.find(' ', port + 1) - port - 1, "0");
    m.set_direction("inactive");
  }
  for (auto& line : sdp.session) {
    if (!line.starts_with("a=group:BUNDLE")) continue;
    std::string kept = "a=group:BUNDLE";
    // 14 is the length of "a=group:BUNDLE". Refusing mid 1 turns "a=group:BUNDLE 0 1 2" into
    // "a=group:BUNDLE 0 2"; comparing whole words keeps a mid such as 11 in place.
    std::istringstream words(line.substr(14));
    for (std::string word; words >> word;)
      if (word != mid) kept += " " + word;
    line = kept;
  }
}

// RTX of the forwarded VP8, as a real server offers it for every video.
constexpr int kRtxPayloadType = vp8_payload_type + 1;

// Called for slots with a nonzero rtx_ssrc. The payload type must stand in the m= line for the
// attributes below to count, apt ties it to VP8, and the FID group names the media SSRC first and
// its RTX SSRC second. Both streams share a cname and msid, so the client sees one track.
void offer_retransmission(SdpText::Media& m, const SubscriberSlot& slot) {
  m.lines.front() += fmt::format(" {}", kRtxPayloadType);
  m.add_attribute("rtpmap", fmt::format("{} rtx/90000", kRtxPayloadType));
  m.add_attribute("fmtp", fmt::format("{} apt={}", kRtxPayloadType, vp8_payload_type));
  m.add_attribute("rtcp-fb", fmt::format("{} nack", vp8_payload_type));
  m.add_attribute("ssrc-group", fmt::format("FID {} {}", slot.ssrc, slot.rtx_ssrc));
  m.add_attribute("ssrc", fmt::format("{} cname:{}", slot.rtx_ssrc, slot.stream_id));
  m.add_attribute("ssrc", fmt::format("{} msid:{} {}", slot.rtx_ssrc, slot.stream_id, slot.track_sid));
}

// As a real server asks its subscribers by default: REMB estimates from the
// send times of what they receive, rather than transport-cc.
constexpr std::string_view kAbsSendTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
// The id proposed in the offer. What the server writes into packets follows the answer, which
// send_time_id reads back.
constexpr int kAbsSendTimeId = 3;

void offer_bandwidth_feedback(SdpText::Media& m) {
  m.remove_attributes([](std::string_view name, std::string_view value) {
    return name == "rtcp-fb" && value.ends_with(" transport-cc");
  });
  m.add_attribute("extmap", fmt::format("{} {}", kAbsSendTimeId, kAbsSendTime));
  if (m.kind() == "video") m.add_attribute("rtcp-fb", fmt::format("{} goog-remb", vp8_payload_type));
}

// The id an answered section gives abs-send-time, 0 when it took none.
int send_time_id(const SdpText::Media& m) {
  // Skipping the 9 characters of "a=extmap:" leaves the number, and atoi stops at the space or
  // slash after it: both "a=extmap:3 uri" and "a=extmap:3/recvonly uri" give 3.
  for (const auto& line : m.lines)
    if (line.starts_with("a=extmap:") && line.find(kAbsSendTime) != std::string::npos)
      return std::atoi(line.c_str() + 9);
  return 0;
}

bool has_rtx(const SdpText::Media& m) {
  return std::ranges::any_of(m.lines, [](const std::string& line) {
    return line.starts_with("a=rtpmap:") && line.find(" rtx/") != std::string::npos;
  });
}

// The range starts at 1 because an rtx_ssrc of 0 marks a slot without retransmission.
std::uint32_t new_ssrc() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFF0u)(generator);
}

}  // namespace

// The codec a published section is answered with: the fake forwards VP8 and
// Opus only, each when the deployment enables it; empty when it does not.
std::string Room::enabled_codec(const std::string& kind) const {
  // Each configured name is copied and lowercased, so "video/VP8" matches as well. Any kind but
  // "video" is taken as audio, which is why callers pass media sections only.
  const std::string wanted = kind == "video" ? "video/vp8" : "audio/opus";
  for (auto mime : settings_.enabled_publish_codecs) {
    std::ranges::transform(mime, mime.begin(), [](unsigned char c) { return std::tolower(c); });
    if (mime == wanted) return kind == "video" ? "VP8" : "opus";
  }
  return {};
}

// Sets up handlers for both connections before creating them, so that no early event is missed.
// Every handler goes through bound and therefore acts on the room the participant is in when the
// event comes, not on the one that opened the connections. False means that a connection or one of
// the server's data channels could not be made.
bool Room::open_connections(const ParticipantPtr& p) {
  WebrtcConnection::Handlers publisher;
  publisher.candidate = bound(p, [](Room& room, const ParticipantPtr& q, int mline, std::string c) {
    room.send_candidate(q, livekit::PUBLISHER, mline, c);
  });
  publisher.data_channel =
      bound(p, [](Room& room, const ParticipantPtr& q, std::shared_ptr<DataChannel> channel) {
        // Any label other than "_lossy" counts as reliable, and the choice is fixed for the
        // channel's life. The participant owns the channel, while the channel's handler holds the
        // participant weakly, so the two do not keep each other alive.
        const bool reliable = channel->label() != "_lossy";
        channel->on_message(bound(q,
            [reliable](Room& r, const ParticipantPtr& from, std::string bytes) { r.relay(from, bytes, reliable); }));
        q->client_channels.push_back(std::move(channel));
      });
  publisher.media = bound(p,
                          [](Room& room, const ParticipantPtr& q, std::string mid, std::shared_ptr<RtpSource> source) {
                            room.media_arrived(q, mid, std::move(source));
                          });
  publisher.failed = bound(p, [](Room& room, const ParticipantPtr& q, std::string reason) {
    room.drop(q, "publisher connection failed: " + reason, true);
  });
  WebrtcConnection::Handlers subscriber;
  subscriber.candidate = bound(p, [](Room& room, const ParticipantPtr& q, int mline, std::string c) {
    room.send_candidate(q, livekit::SUBSCRIBER, mline, c);
  });
  subscriber.failed = bound(p, [](Room& room, const ParticipantPtr& q, std::string reason) {
    room.drop(q, "subscriber connection failed: " + reason, true);
  });
  subscriber.connected =
      bound(p, [](Room& room, const ParticipantPtr& q) { room.subscriber_connected(q); });
  p->publisher =
      WebrtcConnection::create(executor_, p->identity() + "-publisher", std::move(publisher), settings_.links);
  p->subscriber =
      WebrtcConnection::create(executor_, p->identity() + "-subscriber", std::move(subscriber), settings_.links);
  if (!p->publisher || !p->subscriber) return false;
  p->reliable = p->subscriber->create_data_channel("_reliable", true);
  p->lossy = p->subscriber->create_data_channel("_lossy", false);
  return p->reliable && p->lossy;
}

// Works as a chain of callbacks: the offer is edited and set as remote description, an answer is
// made and set as local description, then a translated copy goes to the client and its tracks are
// matched to m-lines. What later steps need is captured by value, since this function has returned
// by then. A failure at any step drops the participant.
void Room::answer_publisher(const ParticipantPtr& p, const livekit::SessionDescription& offer) {
  auto sdp = SdpText::parse(offer.sdp());
  std::map<std::string, std::string> track_ids;  // mid → the client's track id
  // Mids the client turned off. webrtcbin is told sendonly for them, and the answer sent to the
  // client says inactive again, so each side sees a description that fits its own view.
  std::set<std::string> inactive;
  std::set<std::string> refused;  // offering no codec the deployment accepts
  // mid → the kept extmap lines: webrtcbin answers none, but passes the
  // extensions through untouched.
  std::map<std::string, std::vector<std::string>> extensions;
  for (auto& m : sdp.media) {
    if (!is_media(m)) continue;
    const std::string mid = m.mid();
    // A refused section is set inactive and stays in the offer, keeping the section order intact;
    // it becomes port 0 only in the client's copy of the answer. Skipping the rest leaves its mid
    // out of track_ids and extensions, so no track is matched to it.
    if (!m.keep_codec(enabled_codec(m.kind()))) {
      server_log("{}: m-line {} offers no enabled {} codec; refused", p->identity(), mid, m.kind());
      refused.insert(mid);
      m.set_direction("inactive");
      continue;
    }
    // One layer, no header extensions: what the subscribers are offered.
    // One layer; of the header extensions, those a real server keeps.
    m.remove_attributes([](std::string_view name, std::string_view value) {
      if (name == "extmap") return !kept_extension(value);
      return name == "rid" || name == "simulcast" || name == "ssrc-group" || name == "extmap-allow-mixed";
    });
    // Runs after the removal above, so only kept extensions are seen. The audio level's id is
    // stored on the participant because media_arrived needs it later, once a source for this mid
    // exists.
    for (const auto& line : m.lines) {
      if (!line.starts_with("a=extmap:")) continue;
      extensions[mid].push_back(line);
      if (line.ends_with(kAudioLevel)) p->audio_level_ids[mid] = std::atoi(line.c_str() + 9);
    }
    // An msid holds a stream id and a track id: "s1 t1" yields "t1". Without a space there is no
    // track id, and the section cannot be matched to a requested track.
    if (auto msid = m.attribute("msid")) {
      auto space = msid->find(' ');
      if (space != std::string::npos) track_ids[mid] = msid->substr(space + 1);
    }
    if (m.direction() == "inactive") {
      inactive.insert(mid);
      m.set_direction("sendonly");
    }
  }
  p->publishing.busy = true;
  // Kept so that the answer, sent several callbacks later, carries the id of the offer it belongs
  // to.
  p->publishing.offer_id = offer.id();
  auto on_error = [](Room& room, const ParticipantPtr& q, const std::string& what, const std::string& error) {
    room.drop(q, fmt::format("publisher {}: {}", what, error), true);
  };
  p->publisher->set_remote(
      GST_WEBRTC_SDP_TYPE_OFFER, sdp.str(),
      bound(p, [on_error, track_ids, inactive, refused, extensions](Room& room, const ParticipantPtr& q, auto result) {
        if (!result) return on_error(room, q, "offer refused", result.error());
        // Must be set before the flush: add_remote_candidate puts a candidate back on hold as long
        // as has_remote is false.
        q->publishing.has_remote = true;
        room.flush_candidates(q, livekit::PUBLISHER);
        q->publisher->create_answer(
            bound(q,
                  [on_error, track_ids, inactive, refused, extensions](Room& room, const ParticipantPtr& q, auto answer) {
                    if (!answer) return on_error(room, q, "answer not made", answer.error());
                    // The kept extension lines are added before the answer becomes webrtcbin's
                    // local description, so that it and the client are told the same ids. Each
                    // mid's lines are those of the client's offer, unchanged.
                    auto made = SdpText::parse(*answer);
                    for (auto& m : made.media)
                      if (auto kept = extensions.find(m.mid()); kept != extensions.end())
                        m.lines.insert(m.lines.end(), kept->second.begin(), kept->second.end());
                    const std::string answered = made.str();
                    q->publisher->set_local(GST_WEBRTC_SDP_TYPE_ANSWER, answered,
                                            bound(q,
                                                  [on_error, track_ids, inactive, refused, text = answered](
                                                      Room& room, const ParticipantPtr& q, auto result) {
                                                    if (!result)
                                                      return on_error(room, q, "answer refused", result.error());
                                                    // webrtcbin has already taken the untranslated text.
                                                    // From here on only the client's copy is changed:
                                                    // sections it turned off become inactive and refused
                                                    // ones get port 0.
                                                    auto out = SdpText::parse(text);
                                                    for (auto& m : out.media)
                                                      if (inactive.contains(m.mid())) m.set_direction("inactive");
                                                    for (const auto& mid : refused) reject_section(out, mid);
                                                    // send_candidate looks up mids in this text, so it
                                                    // holds what the client was sent rather than what
                                                    // webrtcbin holds.
                                                    q->publishing.local_sdp = out.str();
                                                    q->publishing.busy = false;
                                                    livekit::SignalResponse response;
                                                    response.mutable_answer()->set_type("answer");
                                                    response.mutable_answer()->set_id(q->publishing.offer_id);
                                                    response.mutable_answer()->set_sdp(q->publishing.local_sdp);
                                                    room.send(q, response);
                                                    // Tracks on m-lines turned off are gone; new ones are matched by
                                                    // their track id (the request's cid).
                                                    std::vector<std::string> gone;
                                                    // The sids are gathered first, so the loop over
                                                    // tracks has ended before unpublish is called for
                                                    // any of them. A track without a mid has not been
                                                    // matched to an m-line yet and is left alone.
                                                    for (const auto& track : q->tracks)
                                                      if (!track->mid.empty() && inactive.contains(track->mid))
                                                        gone.push_back(track->info.sid());
                                                    for (const auto& sid : gone) room.unpublish(q, sid);
                                                    // A track whose cid equals the section's track id
                                                    // takes its mid, also when it had another one
                                                    // before. Media for the mid may have come before
                                                    // this match; media_by_mid has kept its source, and
                                                    // media_arrived is called again to join the two.
                                                    for (const auto& [mid, track_id] : track_ids) {
                                                      if (inactive.contains(mid)) continue;
                                                      for (const auto& track : q->tracks) {
                                                        if (track->cid != track_id || track->mid == mid) continue;
                                                        track->mid = mid;
                                                        track->info.set_mid(mid);
                                                        auto media = q->media_by_mid.find(mid);
                                                        if (media != q->media_by_mid.end())
                                                          room.media_arrived(q, mid, media->second);
                                                      }
                                                    }
                                                  }));
                  }));
      }));
}

// Reached from the connection when media starts and from answer_publisher when a track gets its
// mid; whichever comes second finds the other's half and makes the track ready. A track that
// already has this source is skipped, so a repeated call does not announce it twice.
void Room::media_arrived(const ParticipantPtr& p, const std::string& mid, std::shared_ptr<RtpSource> source) {
  p->media_by_mid[mid] = source;
  if (auto id = p->audio_level_ids.find(mid); id != p->audio_level_ids.end()) source->measure_audio_level(id->second);
  for (const auto& track : p->tracks) {
    if (track->mid != mid || track->source == source) continue;
    track->source = source;
    track_ready(p, track);
  }
}

// Brings the participant's slots in line with the tracks it should receive: first the wanted
// tracks are listed, then slots of unwanted ones are freed, then the rest are given slots. Freeing
// comes first so that a slot given up in this pass can serve a new track at once. No media is
// attached here; attach_offered does that after the client's answer.
void Room::update_subscriptions(const ParticipantPtr& p) {
  if (p->bot || !p->subscriber) return;
  std::vector<std::pair<ParticipantPtr, std::shared_ptr<PublishedTrack>>> wanted;
  for (const auto& owner : participants_) {
    if (owner == p) continue;
    for (const auto& track : owner->tracks)
      if (track->source && track->source->has_media() && p->grant.can_subscribe && p->wants(track->info.sid()))
        wanted.emplace_back(owner, track);
  }
  bool changed = false;
  for (auto& slot : p->slots) {
    if (slot.track_sid.empty()) continue;
    if (std::ranges::any_of(wanted, [&](const auto& w) { return w.second->info.sid() == slot.track_sid; })) continue;
    // The source is detached before the sink forgets it. The slot keeps its sender and mid,
    // because its m-line remains in the description and is offered as inactive until another track
    // takes it.
    if (auto source = slot.attached.lock()) source->detach(slot.sender.sink.get());
    slot.sender.sink->set_source({}, 0);
    slot.attached.reset();
    slot.track_sid.clear();
    changed = true;
  }
  for (const auto& [owner, track] : wanted) {
    if (std::ranges::any_of(p->slots, [&](const auto& slot) { return slot.track_sid == track->info.sid(); })) continue;
    const auto kind = track->info.type() == livekit::VIDEO ? MediaKind::Video : MediaKind::Audio;
    // A free slot of the same kind is reused before a sender is added, which keeps the description
    // from growing with every join and leave. If one video goes and another comes, the second
    // takes over the first one's m-line.
    auto slot = std::ranges::find_if(
        p->slots, [&](const auto& slot) { return slot.track_sid.empty() && slot.sender.kind == kind; });
    if (slot == p->slots.end()) {
      p->slots.push_back({.sender = p->subscriber->add_sender(kind)});
      // push_back may move the slots in memory, so the iterator is taken afresh from the end.
      slot = p->slots.end() - 1;
    }
    slot->track_sid = track->info.sid();
    slot->stream_id = owner->sid + "|" + track->info.sid();
    // A reused slot gets a new SSRC as well, so the client does not take the new track's packets
    // for a continuation of the old track's sequence numbers and timestamps. Audio has no RTX,
    // hence 0.
    slot->ssrc = new_ssrc();
    slot->rtx_ssrc = kind == MediaKind::Video ? new_ssrc() : 0;
    changed = true;
  }
  if (changed) offer_subscriber(p);
  update_dynacast();
}

// Makes an offer, sets it on webrtcbin, then sends the client a rewritten copy with the slots'
// tracks. One offer is open at a time: calls made meanwhile set a flag, and subscriber_answered
// then starts a single further offer. Three changes during one wait thus cost one more round, not
// three.
void Room::offer_subscriber(const ParticipantPtr& p) {
  auto& negotiation = p->subscribing;
  if (negotiation.busy) {
    negotiation.again = true;
    return;
  }
  negotiation.busy = true;
  auto on_error = [](Room& room, const ParticipantPtr& q, const std::string& what, const std::string& error) {
    room.drop(q, fmt::format("subscriber {}: {}", what, error), true);
  };
  // Taken and cleared only past the busy check, so a restart asked for during an open negotiation
  // stays marked and goes into the follow-up offer.
  const bool restart = std::exchange(negotiation.restart_ice, false);
  p->subscriber->create_offer(bound(p, [on_error, restart](Room& room, const ParticipantPtr& q, auto offer) {
    if (!offer) return on_error(room, q, "offer not made", offer.error());
    // A webrtcbin that keeps its credentials on a restart gets new ones written in.
    std::string made = *offer;
    // The same user name as in the last offer sent means that webrtcbin made no new credentials.
    // They are written in before set_local, so webrtcbin and the client both get the new pair.
    if (restart && ice_ufrag(made) == ice_ufrag(q->subscribing.local_sdp)) made = with_new_credentials(made);
    q->subscriber->set_local(
        GST_WEBRTC_SDP_TYPE_OFFER, made,
        bound(q, [on_error, restart, text = made](Room& room, const ParticipantPtr& q, auto result) {
          if (!result) return on_error(room, q, "offer refused", result.error());
          auto sdp = SdpText::parse(text);
          // webrtcbin names a transceiver's m-line only after the answer: new
          // senders take the m-lines no older one holds, in the order they were made.
          std::vector<std::string> new_mids;
          // If an older slot holds mid 0 and the media sections are 0, 2 and 3, the new mids are 2
          // and 3, and the first two slots without a mid take them in that order. Data sections
          // are passed over.
          for (const auto& m : sdp.media)
            if (is_media(m) && std::ranges::none_of(q->slots, [&](const auto& s) { return s.mid == m.mid(); }))
              new_mids.push_back(m.mid());
          auto next_mid = new_mids.begin();
          for (auto& slot : q->slots)
            if (slot.mid.empty() && next_mid != new_mids.end()) slot.mid = *next_mid++;
          // Records which track each mid carries in this very offer. Slots may change before the
          // answer comes, and attach_offered compares against this record to attach only what the
          // client has been told.
          q->subscribing.offered.clear();
          for (auto& m : sdp.media) {
            if (!is_media(m)) continue;
            // The identifiers webrtcbin wrote are removed, since the slot's own stream id and SSRC
            // are added below and the client must find just one set.
            m.remove_attributes([](std::string_view name, std::string_view) {
              return name == "msid" || name == "ssrc" || name == "ssrc-group";
            });
            auto slot = std::ranges::find_if(q->slots, [&](const auto& s) { return s.mid == m.mid(); });
            // A section whose slot is free, or that has no slot, is inactive for the client alone;
            // webrtcbin has already been given its own text.
            if (slot == q->slots.end() || slot->track_sid.empty()) {
              m.set_direction("inactive");
              continue;
            }
            // The stream id "<participant sid>|<track sid>" tells the client whose track it is.
            m.set_direction("sendonly");
            m.add_attribute("msid", slot->stream_id + " " + slot->track_sid);
            // This SSRC has to be the one attach_offered later gives the sink, or the client could
            // not assign the packets to this track.
            m.add_attribute("ssrc", fmt::format("{} cname:{}", slot->ssrc, slot->stream_id));
            m.add_attribute("ssrc", fmt::format("{} msid:{} {}", slot->ssrc, slot->stream_id, slot->track_sid));
            if (slot->rtx_ssrc != 0) offer_retransmission(m, *slot);
            offer_bandwidth_feedback(m);
            q->subscribing.offered[slot->mid] = slot->track_sid;
          }
          q->subscribing.local_sdp = sdp.str();
          livekit::SignalResponse response;
          // The number rises with each offer, so subscriber_answered can tell an answer to this
          // offer from a late one to an earlier offer.
          response.mutable_offer()->set_id(++q->subscribing.offer_id);
          for (const auto& [mid, track_sid] : q->subscribing.offered)
            (*response.mutable_offer()->mutable_mid_to_track_id())[mid] = track_sid;
          response.mutable_offer()->set_type("offer");
          response.mutable_offer()->set_sdp(q->subscribing.local_sdp);
          room.send(q, response);
          if (restart) {
            server_log("{}: ICE restart of the subscriber connection offered", q->identity());
            // The client's user name from its last answer is kept as old_ufrag; a different one in
            // the next answer shows that it followed the restart.
            q->ice_restart = {.pending = true, .old_ufrag = q->client_ufrag};
            q->ice_restart_timer.expires_after(room.settings_.ice_restart_timeout);
            q->ice_restart_timer.async_wait(
                bound(q, [](Room& room, const ParticipantPtr& q, boost::system::error_code error) {
                  // Cancelling or rearming a timer ends its wait with an error, so only a real
                  // expiry counts as the deadline.
                  if (!error) room.ice_restart_progress(q, true);
                }));
          }
          q->answer_timer.expires_after(room.settings_.answer_timeout);
          q->answer_timer.async_wait(
              bound(q, [](Room& room, const ParticipantPtr& q, boost::system::error_code error) {
                // Does nothing when the timer was cancelled by an answer or set again by a newer
                // offer, or when the negotiation has ended.
                if (error || !q->subscribing.busy) return;
                // As a real server does: a negotiation that cannot finish is
                // ended with an order to reconnect, not a silent drop.
                server_log("{}: never answered the subscriber offer; told to reconnect", q->identity());
                room.send_leave(q->identity(), livekit::STATE_MISMATCH, livekit::LeaveRequest::RECONNECT);
              }));
        }));
  }));
}

// Translates the client's answer back into what webrtcbin expects, then attaches the offered
// tracks once it has been accepted. An id of 0 is taken as an answer without a number and fits the
// open offer; any other must equal the last offer's. An answer that fits no open offer changes
// nothing.
void Room::subscriber_answered(const ParticipantPtr& p, const livekit::SessionDescription& answer) {
  if (!p->subscribing.busy || p->subscribing.local_sdp.empty() ||
      (answer.id() != 0 && answer.id() != p->subscribing.offer_id)) {
    server_log("{}: an answer to no pending offer ignored", p->identity());
    return;
  }
  p->answer_timer.cancel();
  const std::string ufrag = ice_ufrag(answer.sdp());
  // Judged on the first answer after the restart only, so later answers in the same restart do not
  // alter the verdict.
  if (p->ice_restart.pending && !p->ice_restart.answered) {
    p->ice_restart.answered = true;
    p->ice_restart.new_credentials = ufrag != p->ice_restart.old_ufrag;
    // Its checks under the old credentials no longer match ours: nothing reaches it.
    if (!p->ice_restart.new_credentials) cut_media(p, "answered the ICE restart with its old credentials");
  }
  // Remembered as the old user name for the next ICE restart.
  p->client_ufrag = ufrag;
  auto sdp = SdpText::parse(answer.sdp());
  for (auto& m : sdp.media) {
    if (!is_media(m)) continue;
    // The reverse of the offer's translation: webrtcbin still counts this sender as sending, so it
    // is told that the client receives.
    if (m.direction() == "inactive") m.set_direction("recvonly");
    auto slot = std::ranges::find_if(p->slots, [&](const auto& s) { return s.mid == m.mid(); });
    if (slot == p->slots.end()) continue;
    // Header extensions are written by the server itself, not by webrtcbin, which never offered them.
    slot->sender.sink->set_send_time_id(send_time_id(m));
    // Comes after the send-time id has been read from the same lines, which are gone from here on.
    m.remove_attributes([](std::string_view name, std::string_view) { return name == "extmap"; });
    if (slot->sender.kind != MediaKind::Video) continue;
    // The subscriber took RTX or not; webrtcbin, which never offered it, is
    // given the answer without it.
    const bool rtx = has_rtx(m);
    server_log("{}: video resent as {}", p->identity(), rtx ? "RTX" : "sent");
    slot->sender.sink->set_retransmission(rtx ? kRtxPayloadType : 0, slot->rtx_ssrc);
    m.keep_codec("VP8");
  }
  p->subscriber->set_remote(
      GST_WEBRTC_SDP_TYPE_ANSWER, sdp.str(),
      bound(p, [](Room& room, const ParticipantPtr& q, auto result) {
        if (!result) return room.drop(q, "subscriber answer refused: " + result.error(), true);
        // As on the publisher side, set ahead of the flush so that held candidates reach the
        // connection instead of being held again.
        q->subscribing.has_remote = true;
        room.flush_candidates(q, livekit::SUBSCRIBER);
        // While media is cut nothing is attached; ice_restart_progress attaches the tracks itself
        // once the restart has been followed.
        if (!q->media_cut) room.attach_offered(q);
        room.ice_restart_progress(q, false);
        // The first accepted answer makes the participant active, and the others are told once;
        // later answers find the state already set.
        if (q->state != livekit::ParticipantInfo::ACTIVE) {
          q->state = livekit::ParticipantInfo::ACTIVE;
          room.broadcast_update(q, false);
        }
        // Cleared before the follow-up offer, because offer_subscriber would otherwise find the
        // negotiation busy and merely set the flag again.
        q->subscribing.busy = false;
        room.record_.changed();
        if (q->subscribing.again) {
          q->subscribing.again = false;
          room.offer_subscriber(q);
        }
      }));
}

// Connects sources to the slots whose track is the one in the last offer. If mid 1 was offered
// with track A but its slot has since been given to B, it is passed over until the next offer
// names B. Calling it again is harmless: a slot attached to its track's present source is skipped,
// so running streams are not disturbed.
void Room::attach_offered(const ParticipantPtr& p) {
  for (auto& slot : p->slots) {
    auto offered = p->subscribing.offered.find(slot.mid);
    if (slot.track_sid.empty() || offered == p->subscribing.offered.end() || offered->second != slot.track_sid)
      continue;
    auto track = track_by_sid(slot.track_sid);
    if (!track || !track->source || slot.attached.lock() == track->source) continue;
    // Reached when a track's source has been replaced: the old one must stop feeding the sink
    // before the new one starts.
    if (auto old = slot.attached.lock()) old->detach(slot.sender.sink.get());
    slot.sender.sink->set_source(track->source, slot.ssrc);  // before packets flow with a stale SSRC
    track->source->attach(slot.sender.sink);
    slot.attached = track->source;
    p->keyframe_requests = 0;
  }
  request_keyframes(p);
  update_dynacast();
}

// The flag is set before the call so that it holds even if an offer is open; the restart then goes
// out with the next one.
void Room::restart_subscriber_ice(const ParticipantPtr& p) {
  p->subscribing.restart_ice = true;
  offer_subscriber(p);
}

// Called whenever a part of the restart may have been completed, and with deadline set when its
// timer expires. The restart counts as followed once both new credentials and a new candidate have
// been seen, in whichever order. Before the deadline an incomplete restart just waits; with none
// pending the call does nothing.
void Room::ice_restart_progress(const ParticipantPtr& p, bool deadline) {
  auto& restart = p->ice_restart;
  if (!restart.pending) return;
  if (restart.new_credentials && restart.new_candidate) {
    restart.pending = false;
    p->ice_restart_timer.cancel();
    server_log("{}: ICE restart of the subscriber connection followed", p->identity());
    // Media cut earlier comes back here: the slots have kept their tracks and SSRCs, so attaching
    // them again needs no new offer.
    if (p->media_cut) {
      p->media_cut = false;
      attach_offered(p);
    }
    return;
  }
  if (!deadline) return;
  // Ended before the client is told to resume, so a candidate or answer that comes later cannot
  // complete this restart.
  restart.pending = false;
  cut_media(p, restart.new_credentials ? "trickled no candidate after the ICE restart"
                                       : "did not follow the ICE restart");
  // As a real server does after a failed transport: the client is to resume.
  send_leave(p->identity(), livekit::MEDIA_FAILURE, livekit::LeaveRequest::RESUME);
}

// Stops forwarding but leaves each slot's track, mid and SSRC in place, which lets attach_offered
// restore them. The reason is logged for the first cut only; a repeated call finds nothing
// attached.
void Room::cut_media(const ParticipantPtr& p, const std::string& why) {
  if (!p->media_cut) server_log("{}: subscriber transport lost ({}); nothing is forwarded to it", p->identity(), why);
  p->media_cut = true;
  for (auto& slot : p->slots) {
    if (auto source = slot.attached.lock()) source->detach(slot.sender.sink.get());
    slot.attached.reset();
  }
  update_dynacast();
}

void Room::subscriber_connected(const ParticipantPtr& p) {
  // Whatever left before reached no one: every video waits for a keyframe.
  for (auto& slot : p->slots)
    if (slot.sender.kind == MediaKind::Video) slot.sender.sink->await_keyframe();
  // Starts the count anew, so requests used up before the transport was ready do not shorten the
  // series that follows.
  p->keyframe_requests = 0;
  request_keyframes(p);
}

void Room::request_keyframes(const ParticipantPtr& p) {
  // As the real server does: a subscriber's new video is forwarded from a
  // keyframe, so the publisher is asked for one once the subscriber's
  // transport is up (one asked for earlier would be lost), and asked again
  // while none has come, within a bound.
  constexpr auto interval = std::chrono::milliseconds(250);
  constexpr int most_requests = 40;
  // Without a connected transport this ends without a timer; subscriber_connected calls it again
  // when the transport is up.
  if (!settings_.keyframe_on_subscribe || !p->subscriber || !p->subscriber->connected()) return;
  bool waiting = false;
  for (const auto& slot : p->slots) {
    auto source = slot.attached.lock();
    // Only attached video still waiting for its keyframe is asked for, so one slow publisher does
    // not cause requests to the others.
    if (!source || slot.sender.kind != MediaKind::Video || !slot.sender.sink->awaiting_keyframe()) continue;
    waiting = true;
    source->request_keyframe();
  }
  if (!waiting) {
    p->keyframe_requests = 0;
    return;
  }
  // Counting from 0, calls 1 to 40 each set the timer and call 41 still asks but sets none: the
  // last request falls 40 times 250 ms, or 10 seconds, after the first. Attaching a track or
  // connecting resets the count.
  if (++p->keyframe_requests > most_requests) return;
  // Setting the expiry cancels a wait still pending, so calls from several places share one timer
  // instead of running parallel series.
  p->keyframe_timer.expires_after(interval);
  p->keyframe_timer.async_wait(
      bound(p, [](Room& room, const ParticipantPtr& q, boost::system::error_code error) {
        if (!error) room.request_keyframes(q);
      }));
}

void Room::send_candidate(const ParticipantPtr& p, livekit::SignalTarget target, int mline,
                          const std::string& candidate) {
  // The candidate travels as JSON with its section index; the mid is added when the index lies
  // within the last description sent. With two sections, index 1 gets a mid and index 2 goes out
  // with the index alone.
  nlohmann::json init = {{"candidate", candidate}, {"sdpMLineIndex", mline}};
  const auto& local = (target == livekit::PUBLISHER ? p->publishing : p->subscribing).local_sdp;
  auto sdp = SdpText::parse(local);
  if (mline >= 0 && static_cast<std::size_t>(mline) < sdp.media.size()) init["sdpMid"] = sdp.media[mline].mid();
  livekit::SignalResponse response;
  response.mutable_trickle()->set_candidateinit(init.dump());
  response.mutable_trickle()->set_target(target);
  send(p, response);
}

void Room::add_remote_candidate(const ParticipantPtr& p, livekit::SignalTarget target, int mline,
                                const std::string& candidate) {
  auto& negotiation = target == livekit::PUBLISHER ? p->publishing : p->subscribing;
  // A connection cannot use candidates before it has the remote description, yet clients may send
  // them earlier. They are held per connection, in order of arrival, until flush_candidates runs.
  if (!negotiation.has_remote) {
    negotiation.held_candidates.emplace_back(mline, candidate);
    return;
  }
  (target == livekit::PUBLISHER ? p->publisher : p->subscriber)->add_candidate(mline, candidate);
}

void Room::flush_candidates(const ParticipantPtr& p, livekit::SignalTarget target) {
  auto& negotiation = target == livekit::PUBLISHER ? p->publishing : p->subscribing;
  // The list is moved out before the loop because add_remote_candidate may append to the same
  // list. The clear gives the moved-from vector a definite empty state.
  auto held = std::move(negotiation.held_candidates);
  negotiation.held_candidates.clear();
  for (const auto& [mline, candidate] : held) add_remote_candidate(p, target, mline, candidate);
}

}  // namespace kest::test::media
