#pragma once
// One room of the fake media server: joins and leaves, publications and
// subscriptions, forwarding, data relay, and the events tests script. Lives
// on the server thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "fake_media_server/link_conditions.hpp"
#include "fake_media_server/participant.hpp"
#include "fake_media_server/record.hpp"
#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::test::media {

// A TURN server named to joining clients, with its user name and credential.
struct TurnServer {
  std::string url;  // "turn:127.0.0.1:3478?transport=udp"
  std::string username;
  std::string credential;
};

struct RoomSettings {
  int ping_interval_s = 5;
  int ping_timeout_s = 15;
  std::chrono::milliseconds answer_timeout{15000};
  std::chrono::milliseconds departure_timeout{10000};
  std::optional<TurnServer> turn;
  bool keyframe_on_subscribe = true;
  // Mime types ("video/VP8"); a published section offering none of its kind is refused.
  std::vector<std::string> enabled_publish_codecs;
  // Every add_track is answered with this refusal instead of track_published.
  std::optional<livekit::RequestResponse::Reason> refuse_tracks;
  bool dynacast = true;
  // A resume restarts ICE on the subscriber connection; a client that does
  // not follow (old credentials, or no new candidate by the timeout) gets
  // no more media, then leave {RESUME}.
  bool restart_ice_on_resume = true;
  std::chrono::milliseconds ice_restart_timeout{10000};
  // At most one keyframe request per track reaches its publisher in this time.
  std::chrono::milliseconds keyframe_request_interval{500};
  // What the network does to RTP between the server and its clients.
  std::shared_ptr<LinkConditions> links;
};

struct BotSpec {
  std::string identity;
  std::string name;
  std::string metadata;
  bool camera = true;
  bool microphone = false;
  bool screen_share = false;
  bool screen_share_audio = false;
  std::uint32_t colour = 0;  // 0xRRGGBB of the camera
  BotVideoSize camera_size;
  BotVideoSize screen_size{1280, 720, 15};
};

struct ServerData {
  std::string payload;
  std::string topic;
  std::vector<std::string> destination_identities;  // empty: everyone
  bool reliable = true;
};

// A published track as the server sees it.
struct TrackState {
  std::string identity;
  std::string sid;
  livekit::TrackSource source = livekit::UNKNOWN;
  livekit::TrackType type = livekit::AUDIO;
  bool muted = false;
  bool receiving = false;       // its RTP reaches the server
  std::uint64_t received = 0;   // packets that reached the server
  std::uint64_t forwarded = 0;  // packets sent on to subscribers
  std::uint64_t lost = 0;           // of them, lost on the way
  std::uint64_t retransmitted = 0;  // sent again on subscribers' NACKs
  std::uint64_t keyframe_requests = 0;  // passed to the publisher
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  Room(boost::asio::any_io_executor executor, std::string name, RoomSettings settings, Record& record);
  ~Room();

  const std::string& name() const { return name_; }
  bool empty() const { return participants_.empty(); }

  // A client whose token was accepted; `resume_sid` names the participant a
  // resumed connection belongs to.
  void join(std::shared_ptr<SignalSession> session, AccessGrant grant, bool auto_subscribe, int protocol,
            const std::string& resume_sid);
  std::string add_bot(const BotSpec& spec);

  // Scripted events; false when the participant is unknown.
  bool remove(const std::string& identity);
  bool set_participant_metadata(const std::string& identity, const std::string& metadata);
  void set_metadata(const std::string& metadata);
  void set_speakers(const std::vector<std::pair<std::string, float>>& levels);
  bool set_track_muted(const std::string& identity, livekit::TrackSource source, bool muted);
  // A keyframe request for that track, as a subscriber's PLI reaches the server.
  bool request_keyframe(const std::string& identity, livekit::TrackSource source);
  // Unpublishes a participant's track as an order: its owner is told with track_unpublished.
  bool unpublish_track(const std::string& identity, livekit::TrackSource source);
  void send_data(const ServerData& data);
  bool send_leave(const std::string& identity, livekit::DisconnectReason reason, livekit::LeaveRequest::Action action);
  bool close_abruptly(const std::string& identity);
  // Every client's signal connection drops (an outage); they may resume.
  void cut_everyone();
  // A move to another room, as a real server makes it for clients of
  // protocol 16 or later: take() removes the participant with its
  // connections intact (null when unknown, a bot, or of an older protocol);
  // receive() admits it here and sends it room_moved with `token`.
  std::shared_ptr<Participant> take(const std::string& identity);
  void receive(const std::shared_ptr<Participant>& p, const std::string& token);
  std::vector<std::string> identities() const;
  std::vector<TrackState> tracks() const;
  std::vector<TrackState> unpublished_tracks() const;
  // What a client's REMB reports of the bandwidth it receives; none for an unknown one.
  BandwidthEstimate subscriber_estimate(const std::string& identity) const;

 private:
  using ParticipantPtr = std::shared_ptr<Participant>;

  // Signalling.
  void attach_session(const ParticipantPtr& p, std::shared_ptr<SignalSession> session);
  void send(const ParticipantPtr& p, const livekit::SignalResponse& response);
  void handle(const ParticipantPtr& p, const std::string& frame);
  void handle_request(const ParticipantPtr& p, const livekit::SignalRequest& request);
  void handle_trickle(const ParticipantPtr& p, const livekit::TrickleRequest& trickle);
  void signal_lost(const ParticipantPtr& p, const std::string& why);
  void drop(const ParticipantPtr& p, const std::string& why, bool close_signal);

  // Room state.
  ParticipantPtr find(const std::string& identity) const;
  ParticipantPtr find_sid(const std::string& sid) const;
  livekit::Room room_info() const;
  void broadcast_update(const ParticipantPtr& changed, bool to_itself);
  void add_track(const ParticipantPtr& p, const livekit::AddTrackRequest& request);
  void set_muted(const ParticipantPtr& p, const std::string& track_sid, bool muted);
  void unpublish(const ParticipantPtr& p, const std::string& track_sid);
  void track_ready(const ParticipantPtr& owner, const std::shared_ptr<PublishedTrack>& track);
  // Tells each publisher whose video gained its first or lost its last subscriber.
  void update_dynacast();
  // Every half second: who speaks, from the audio levels of published audio;
  // changes go to everyone as speakers_changed.
  void measure_speakers();
  void relay(const ParticipantPtr& from, const std::string& bytes, bool reliable);
  void deliver_data(const ParticipantPtr& to, const livekit::DataPacket& packet, bool reliable);

  // Peer connections (negotiation.cpp).
  bool open_connections(const ParticipantPtr& p);
  std::string enabled_codec(const std::string& kind) const;
  void answer_publisher(const ParticipantPtr& p, const livekit::SessionDescription& offer);
  void media_arrived(const ParticipantPtr& p, const std::string& mid, std::shared_ptr<RtpSource> source);
  void update_subscriptions(const ParticipantPtr& p);
  void offer_subscriber(const ParticipantPtr& p);
  void subscriber_answered(const ParticipantPtr& p, const livekit::SessionDescription& answer);
  void subscriber_connected(const ParticipantPtr& p);
  // Feeds each offered slot from its track's source once the client accepted it.
  void attach_offered(const ParticipantPtr& p);
  void restart_subscriber_ice(const ParticipantPtr& p);
  // Ends the restart once the client followed it, or at its deadline.
  void ice_restart_progress(const ParticipantPtr& p, bool deadline);
  void cut_media(const ParticipantPtr& p, const std::string& why);
  // Asks the publishers of the videos `p` receives without a keyframe yet
  // for one, again and again until each has one.
  void request_keyframes(const ParticipantPtr& p);
  void send_candidate(const ParticipantPtr& p, livekit::SignalTarget target, int mline, const std::string& candidate);
  void add_remote_candidate(const ParticipantPtr& p, livekit::SignalTarget target, int mline,
                            const std::string& candidate);
  void flush_candidates(const ParticipantPtr& p, livekit::SignalTarget target);
  std::shared_ptr<PublishedTrack> track_by_sid(const std::string& sid, ParticipantPtr* owner = nullptr) const;

  const boost::asio::any_io_executor executor_;
  const std::string name_;
  const std::string sid_;
  const RoomSettings settings_;
  Record& record_;
  std::string metadata_;
  std::int64_t created_at_;
  std::vector<ParticipantPtr> participants_;  // in order of joining
  boost::asio::steady_timer speaker_timer_;
  bool measuring_ = false;
};

}  // namespace kest::test::media
