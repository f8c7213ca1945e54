#pragma once
// What the server keeps of one participant of a room: its tracks, its two peer
// connections and their negotiation state. Lives on the server thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "fake_media_server/access_token.hpp"
#include "fake_media_server/bot_track.hpp"
#include "fake_media_server/data_channel.hpp"
#include "fake_media_server/signal_session.hpp"
#include "fake_media_server/webrtc_connection.hpp"
#include "livekit/protocol/livekit_models.pb.h"

namespace kest::test::media {

class Room;

struct PublishedTrack {
  livekit::TrackInfo info;
  std::string cid;                    // the publisher's own id of the track (its msid track id)
  std::string mid;                    // the publisher connection's m-line carrying it
  std::shared_ptr<RtpSource> source;  // once media arrives
  std::unique_ptr<BotTrack> bot;      // a bot's own media
  std::optional<bool> watched;        // what the publisher was last told by dynacast
};

// A sending transceiver on the subscriber connection; free ones (no track)
// are offered inactive and given to the next track of their kind.
struct SubscriberSlot {
  WebrtcConnection::Sender sender;
  std::string mid;
  std::string track_sid;              // empty when free
  std::string stream_id;              // "<participant sid>|<track sid>"
  std::uint32_t ssrc = 0;             // the SSRC this subscriber receives the track with
  std::uint32_t rtx_ssrc = 0;         // video: the SSRC of its retransmissions when the subscriber takes RTX
  std::weak_ptr<RtpSource> attached;  // the source feeding it once the client accepted it
};

// One side's negotiation: the offer in flight and candidates held until the
// remote description is set.
struct Negotiation {
  bool has_remote = false;
  bool busy = false;
  bool again = false;  // a change arrived while busy
  std::vector<std::pair<int, std::string>> held_candidates;
  std::string local_sdp;                       // as sent to the client
  std::map<std::string, std::string> offered;  // subscriber: track SID offered on each m-line
  std::uint32_t offer_id = 0;                  // subscriber: the last offer's; publisher: the one answered
  bool restart_ice = false;                    // subscriber: the next offer restarts ICE
};

// A restart of the subscriber connection's ICE, from its offer until the
// client has shown new credentials in its answer and trickled a candidate
// after it.
struct IceRestart {
  bool pending = false;
  bool answered = false;
  std::string old_ufrag;  // the client's before the restart
  bool new_credentials = false;
  bool new_candidate = false;
};

struct Participant {
  Participant(boost::asio::any_io_executor executor)
      : answer_timer(executor), departure_timer(executor), keyframe_timer(executor), ice_restart_timer(executor) {}

  std::string sid;
  AccessGrant grant;
  std::weak_ptr<Room> room;  // the one it is in (a move changes it)
  int protocol = 0;          // the version its client declared
  bool bot = false;
  bool auto_subscribe = true;
  std::int64_t joined_at_ms = 0;
  std::uint32_t version = 1;
  livekit::ParticipantInfo::State state = livekit::ParticipantInfo::JOINED;

  std::shared_ptr<SignalSession> session;  // none for bots and while awaiting a resume
  std::shared_ptr<WebrtcConnection> publisher;
  std::shared_ptr<WebrtcConnection> subscriber;
  std::shared_ptr<DataChannel> reliable, lossy;  // the server's, on the subscriber connection
  std::vector<std::shared_ptr<DataChannel>> client_channels;
  Negotiation publishing, subscribing;
  boost::asio::steady_timer answer_timer;
  boost::asio::steady_timer departure_timer;
  boost::asio::steady_timer keyframe_timer;  // the next keyframe request for its videos that have none yet
  int keyframe_requests = 0;                 // since a video last started waiting
  IceRestart ice_restart;
  boost::asio::steady_timer ice_restart_timer;  // the restart's deadline
  std::string client_ufrag;                     // the client's ICE user name on the subscriber connection
  bool media_cut = false;                       // its subscriber transport failed: nothing is forwarded to it

  std::vector<std::shared_ptr<PublishedTrack>> tracks;
  std::vector<std::shared_ptr<PublishedTrack>> unpublished;  // kept to count what still arrives
  std::map<std::string, std::shared_ptr<RtpSource>> media_by_mid;  // what arrives on each publisher m-line
  std::map<std::string, int> audio_level_ids;  // the audio-level extension's id on each publisher m-line
  bool speaking = false;                       // as last told to the room
  std::vector<SubscriberSlot> slots;
  std::set<std::string> subscribed;    // track SIDs asked for (without auto-subscribe)
  std::set<std::string> unsubscribed;  // track SIDs turned down (with auto-subscribe)

  const std::string& identity() const { return grant.identity; }
  bool wants(const std::string& track_sid) const {
    return auto_subscribe ? !unsubscribed.contains(track_sid) : subscribed.contains(track_sid);
  }
  livekit::ParticipantInfo info() const;
};

}  // namespace kest::test::media
