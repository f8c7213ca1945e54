#pragma once
// A LiveKit media server for tests, on 127.0.0.1: signalling on the WebSocket
// `/rtc`, access tokens checked with its key and secret, publisher and
// subscriber peer connections on webrtcbin (ICE on loopback only), RTP
// forwarded without decoding, data relayed with the sender's identity, bots,
// and events scripted by the test.
//
//   FakeMediaServer server;                       // a free port
//   server.add_bot("room", {.identity = "bot", .microphone = true});
//   auto token = server.token("room", "alice");
//   connect(server.url(), token);                 // ws://127.0.0.1:<port>
//   server.send_data("room", {.payload = "hi", .topic = "chat"});
//   ASSERT_TRUE(server.wait_for([](const Records& r) { return r.contains("alice"); }, 10s));
//
// Every method may be called from any thread; scripted events return once the
// server has carried them out.
//
// What it models off the happy path, as a real LiveKit server behaves:
// - Resume: `reconnect`, then `update` with everyone and `room_update`, then
//   an ICE restart of the subscriber connection (new credentials in a new
//   offer; written in when the webrtcbin build cannot make new ones). A client
//   whose answer keeps its old credentials, or that trickles no candidate
//   after answering, gets no more media and, after `ice_restart_timeout`,
//   `leave` {RESUME}.
// - Speakers: measured every half second from the ssrc-audio-level extension
//   of published audio (a speaker: at least 40 % of its packets louder than
//   -35 dBov), sent as `speakers_changed` deltas; scripted speakers remain.
// - Outages: signal connections dropped and new ones cut, nothing forwarded,
//   participants kept for a resume.
// - Dynacast: a publisher is told, per video, all layers off when nobody
//   receives it and on again when someone does.
// - Orders: `mute` of a client's track and its unpublishing
//   (`track_unpublished`); packets arriving afterwards are still counted.
// - Moves to another room with a new token (clients of protocol 16 or later).
// - Deadlines: an offer unanswered for 15 s gets `leave` {RECONNECT}; a
//   refused `add_track` gets `request_response` and no `track_published`.
// - Codec policy: `enabled_publish_codecs`; a published section offering none
//   of them is refused (port 0, out of the bundle).
// - The publisher answer keeps the mid, audio-level, transport-cc and
//   abs-capture-time header extensions; transport-cc feedback goes back to
//   publishers every 100 ms, which their bandwidth estimate runs on.
// - Loss (off by default): a seeded share of RTP lost each way, and a cap on
//   what a publisher's link carries (a bottleneck dropping the excess, which
//   the feedback shows the publisher). Subscribers are offered RTX for video
//   and generic NACK; a NACK is answered from the last 500 packets sent, as
//   RTX when the subscriber took it, else as the packet was.
// - Keyframe requests reach a publisher at most once per 500 ms per track.
// - Subscribers are offered abs-send-time and goog-remb (not transport-cc);
//   forwarded packets carry the send time and no other header extension,
//   and the REMB subscribers send is read (`subscriber_estimate`).
// What it does not model: simulcast (one layer is forwarded), codecs other
// than VP8 and Opus, /rtc/v1 and the single peer connection, NACKs of its
// own to publishers (what is lost on the way in stays lost), sizing what it
// forwards to a subscriber's estimate, connection quality, subscription
// timeouts, TURN relaying, end-to-end encryption, data tracks, and the ICE
// failure a real network cut causes (an outage keeps ICE alive).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_media_server/access_token.hpp"
#include "fake_media_server/record.hpp"
#include "fake_media_server/room.hpp"

namespace kest::test {

using media::AccessGrant;
using media::BandwidthEstimate;
using media::BotSpec;
using media::ClientRecord;
using media::LinkLoss;
using media::Records;
using media::ServerData;
using media::TrackState;

struct FakeMediaServerOptions {
  std::string api_key = "devkey";
  std::string api_secret = "fake-media-server-secret";
  std::uint16_t port = 0;  // 0: a free port
  int ping_interval_s = 5;
  int ping_timeout_s = 15;
  // A subscriber offer not answered by then gets leave {RECONNECT}.
  std::chrono::milliseconds answer_timeout{15000};
  // A participant whose signal connection dropped may resume within this.
  std::chrono::milliseconds departure_timeout{10000};
  // Handed to every joining client as an ICE server when set; nothing
  // serves TURN there, so it only carries its credentials.
  std::optional<media::TurnServer> turn;
  // A video newly sent to a subscriber asks its publisher for a keyframe once
  // the subscriber's transport is up, and again until one has gone out.
  // Off, a subscriber that starts between keyframes gets one only by asking.
  bool keyframe_on_subscribe = true;
  // Sent in every JoinResponse; a publisher's section offering none of its
  // kind is refused. Media is forwarded as VP8 and Opus only.
  std::vector<std::string> enabled_publish_codecs = {"video/VP8", "audio/opus"};
  // Set: every add_track is answered with request_response of this reason and no track_published.
  std::optional<livekit::RequestResponse::Reason> refuse_tracks;
  // Publishers are sent subscribed_quality_update when their video gains its first or loses its last subscriber.
  bool dynacast = true;
  // A resume restarts ICE on the subscriber connection (new credentials in a
  // new offer); a client whose answer keeps its old credentials, or that
  // trickles no new candidate within the timeout, gets no more media and
  // then leave {RESUME}.
  bool restart_ice_on_resume = true;
  std::chrono::milliseconds ice_restart_timeout{10000};
  // As a real server throttles them: at most one keyframe request per track
  // reaches its publisher in this time, however many subscribers ask.
  std::chrono::milliseconds keyframe_request_interval{500};
  // A share of RTP lost in each direction (none by default: a clean
  // network), drawn from a generator seeded with `loss_seed`; each share is
  // bounded to 0.5. Subscribers' NACKs are answered from the server's
  // history, as RTX when they took it, else with the packet as it was.
  LinkLoss loss;
  std::uint32_t loss_seed = 1;
  // Bits per second a publisher's link carries to the server (what exceeds
  // it is dropped, as at a bottleneck); 0: no cap.
  std::uint64_t publisher_bandwidth = 0;
};

class FakeMediaServer {
 public:
  explicit FakeMediaServer(FakeMediaServerOptions options = {});
  ~FakeMediaServer();
  FakeMediaServer(const FakeMediaServer&) = delete;
  FakeMediaServer& operator=(const FakeMediaServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "ws://127.0.0.1:<port>"
  // A token signed with the server's key: full grants in `room`.
  std::string token(const std::string& room, const std::string& identity, const std::string& name = {}) const;
  std::string token(const AccessGrant& grant, std::chrono::seconds lifetime = std::chrono::hours(6)) const;

  // Scripted events. A bot joins with the tracks it names (the room is made
  // when missing); its participant SID is returned.
  std::string add_bot(const std::string& room, const BotSpec& bot);
  // A bot leaves; a client is removed (told to leave, "participant removed").
  bool remove_participant(const std::string& room, const std::string& identity);
  bool set_participant_metadata(const std::string& room, const std::string& identity, const std::string& metadata);
  void set_room_metadata(const std::string& room, const std::string& metadata);
  // Active speakers with their levels (0..1); an empty list: nobody speaks.
  void set_speakers(const std::string& room, const std::vector<std::pair<std::string, float>>& levels);
  bool set_track_muted(const std::string& room, const std::string& identity, livekit::TrackSource source, bool muted);
  // A keyframe request for that track, as a subscriber's PLI reaches the
  // server; passed on to the publisher as the throttle allows.
  bool request_keyframe(const std::string& room, const std::string& identity, livekit::TrackSource source);
  // The network's conditions from now on (see the options).
  void set_loss(LinkLoss loss);
  void cap_publisher_bandwidth(std::uint64_t bits_per_second);
  // An order to stop publishing: the client's track is unpublished and its owner told.
  bool unpublish_track(const std::string& room, const std::string& identity, livekit::TrackSource source);
  // A data packet from the server itself: no sender identity.
  void send_data(const std::string& room, const ServerData& data);
  bool send_leave(const std::string& room, const std::string& identity, livekit::DisconnectReason reason,
                  livekit::LeaveRequest::Action action = livekit::LeaveRequest::DISCONNECT);
  // Moves a client (of protocol 16 or later) to another room with a new token,
  // its connections kept; false when it cannot be moved.
  bool move_participant(const std::string& room, const std::string& identity, const std::string& to_room);
  // The signal connection dropped without a closing handshake.
  bool close_abruptly(const std::string& room, const std::string& identity);

  // An outage of `length`, as a server restart or a network cut looks from
  // outside: every signal connection drops, new ones are cut at once, no RTP
  // or data is forwarded; participants stay, so clients may resume after it.
  void outage(std::chrono::milliseconds length);
  // The paths of every HTTP request so far (never the query: it carries the token).
  std::vector<std::string> requested_paths() const;

  // Who is in the room, in order of joining.
  std::vector<std::string> participants(const std::string& room) const;
  std::vector<TrackState> tracks(const std::string& room) const;
  // Tracks unpublished while their owner stays, with the packets that still arrived.
  std::vector<TrackState> unpublished_tracks(const std::string& room) const;
  // RTP of `identity`'s tracks of `source` that reached the server, published
  // or withdrawn.
  std::uint64_t packets_received(const std::string& room, const std::string& identity,
                                 livekit::TrackSource source) const;
  // Whether that track goes quiet: a second in which at most `few` of its
  // packets arrive, within 20 s.
  bool goes_quiet(const std::string& room, const std::string& identity, livekit::TrackSource source,
                  std::uint64_t few = 3) const;
  // Whether that track flows at a video's rate: a second in which more than
  // `many` of its packets arrive, within 20 s. A third of a 30 fps camera's
  // frames: a sender slowed by a loaded machine still counts as flowing.
  bool flows(const std::string& room, const std::string& identity, livekit::TrackSource source,
             std::uint64_t many = 10) const;
  // What a client's REMB reports of the bandwidth it receives (it is offered
  // abs-send-time and goog-remb, as a real server offers them). The fake
  // forwards the same whatever the estimate.
  BandwidthEstimate subscriber_estimate(const std::string& room, const std::string& identity) const;
  // What clients sent, by identity.
  Records records() const;
  bool wait_for(const std::function<bool(const Records&)>& ready, std::chrono::milliseconds within) const;
  bool wait_for_participants(const std::string& room, std::size_t count, std::chrono::milliseconds within) const;
  // RTP packets forwarded to subscribers so far by every server of the process.
  std::uint64_t forwarded_packets() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kest::test
