#pragma once
// The media half of a session: the publisher and subscriber connections,
// the data channels, the user's published tracks and the remote tracks the
// subscriber receives. Lives on the session's strand, fed by the signal
// messages the session hands it.

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "livekit/codec_policy.hpp"
#include "livekit/error.hpp"
#include "livekit/local_track.hpp"
#include "livekit/peer_transport.hpp"
#include "livekit/publish_options.hpp"
#include "livekit/room_model.hpp"

namespace kest::livekit {

class SessionMedia : public std::enable_shared_from_this<SessionMedia> {
 public:
  struct Hooks {
    std::function<void(::livekit::SignalRequest)> send;  // to the server, on the current connection
    std::function<void(SessionEvent)> emit;
    // The media is lost: a connection failed (a resume may bring it back),
    // or the server's offer could not be answered (only a full rejoin can).
    std::function<void(bool resumable)> lost;
  };

  SessionMedia(Strand strand, RoomModel& model, Hooks hooks, std::chrono::milliseconds publish_timeout);

  // Makes both connections for a join (again after a full rejoin) with the
  // join's ICE servers, and the publisher's data channels.
  std::expected<void, Error> start(const ::livekit::JoinResponse& join);
  // Whether the primary connection came up within `within`.
  boost::asio::awaitable<std::expected<void, Error>> wait_connected(std::chrono::milliseconds within);
  // After a resume: restarts the publisher's ICE (the server restarts the
  // subscriber's with its offer) and waits until both connections are
  // connected, within `within`; an offer that could not be answered ends
  // the wait at once.
  boost::asio::awaitable<std::expected<void, Error>> restore(std::chrono::milliseconds within);

  // The server's signal messages about media.
  void take_offer(::livekit::SessionDescription offer);
  void take_answer(::livekit::SessionDescription answer);
  void take_trickle(const ::livekit::TrickleRequest& trickle);
  void take_track_published(const ::livekit::TrackPublishedResponse& published);
  // The server refused a request; a refused track's publish ends with it.
  void take_request_response(const ::livekit::RequestResponse& response);
  // The model learned of publications: tracks that arrived first are matched.
  void match_tracks();

  // The arguments must outlive the wait (g++ 12 copies aggregate coroutine
  // arguments bitwise, so none is taken by value).
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> publish(const LocalTrack& track,
                                                                              const TrackPublishOptions& options);
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> unpublish(std::string sid);
  // After a full rejoin: the tracks `former` published are published again
  // here, in their order, each with its mute state and a new SID; the
  // publications stay the same. A track the server does not take again is
  // unpublished.
  void republish(const SessionMedia& former);
  boost::asio::awaitable<std::expected<void, Error>> publish_data(const DataPacketOut& packet);

  // The user muted or unmuted a published track: the engine stops or
  // resumes sending, the server is told.
  void set_muted(const std::string& sid, bool muted);
  // The server's orders about the user's own tracks: a mute stops the
  // track's sending (the microphone stops recording), a withdrawal stops it
  // and lets it go. Only the user turns a track back on: the server's
  // unmute is answered with the track's mute.
  void take_server_mute(const ::livekit::MuteTrackRequest& mute);
  void take_track_unpublished(const std::string& sid);
  // Dynacast: a video nobody wants is paused (no frame reaches its encoder,
  // no packet leaves) and resumed, from a keyframe, once a quality is
  // wanted again. The one layer sent serves every quality.
  void take_subscribed_quality(const ::livekit::SubscribedQualityUpdate& update);

  // Closes both connections; pending waits end and the remote tracks are
  // let go (the publications no longer hold them).
  void close();
  // What holds the engine's connections: this media and its two transports.
  // Once none of them lives, nothing of the session runs in the engine.
  std::vector<std::weak_ptr<const void>> lifetimes() const;

 private:
  // One wait on the strand: resolved once, or given up at its deadline.
  template <class T>
  struct Pending {
    explicit Pending(const Strand& strand) : timer(strand) {}
    boost::asio::steady_timer timer;
    std::optional<T> value;
  };
  template <class T>
  static boost::asio::awaitable<std::optional<T>> wait(std::shared_ptr<Pending<T>> pending,
                                                       std::chrono::milliseconds within);
  template <class T>
  static void resolve(const std::shared_ptr<Pending<T>>& pending, T value);

  struct Published {
    LocalTrack track;
    TrackPublishOptions options;
    LocalTrackPublication publication;
    std::optional<rtc::RtpSender> sender;  // none while it waits to be published again
    bool paused = false;                    // by dynacast: the sender has no track
  };
  struct Sent {
    ::livekit::TrackInfo info;
    rtc::RtpSender sender;
  };
  struct Subscribed {
    RemoteTrack track;
    RemoteTrackPublication publication;
    RemoteParticipant participant;
  };

  static boost::asio::awaitable<void> answer_offers(std::shared_ptr<SessionMedia> self);
  // Takes a published track's sender off the publisher, paused or not.
  std::expected<void, rtc::RtcError> remove_sender(const Published& published);
  // Asks the server to take the track, adds it to the publisher and
  // negotiates; the track is removed again when that fails.
  boost::asio::awaitable<std::expected<Sent, Error>> send_track(const LocalTrack& track,
                                                                const TrackPublishOptions& options, bool muted);
  static boost::asio::awaitable<void> republish_kept(std::shared_ptr<SessionMedia> self);
  void negotiate();
  boost::asio::awaitable<void> run_negotiation();
  // Negotiates the publisher again and waits for that round to end.
  boost::asio::awaitable<std::expected<void, Error>> negotiated();
  void take_remote_track(const rtc::TrackEvent& event);
  // On the engine's thread: listens at once, and keeps the channel on the strand.
  void receive_channel(rtc::DataChannel channel);
  void take_data(std::string bytes, DataKind kind);
  // Tracks the server's last offer took away are unsubscribed.
  void drop_unsubscribed(const std::map<std::string, std::string>& before);

  const Strand strand_;
  RoomModel& model_;
  const Hooks hooks_;
  const std::chrono::milliseconds publish_timeout_;
  std::shared_ptr<rtc::PeerConnectionFactory> factory_;

  PeerRole primary_ = PeerRole::Subscriber;
  CodecPolicy codecs_;  // the join's
  std::shared_ptr<PeerTransport> publisher_;
  std::shared_ptr<PeerTransport> subscriber_;
  std::optional<rtc::DataChannel> reliable_;
  std::optional<rtc::DataChannel> lossy_;
  std::vector<rtc::DataChannel> received_channels_;  // the server's, kept open
  std::vector<std::shared_ptr<Pending<bool>>> connected_waiters_;
  std::vector<std::shared_ptr<Pending<bool>>> state_waiters_;  // woken by any change of either connection
  std::vector<std::shared_ptr<Pending<bool>>> open_waiters_;

  // The server's offers, answered one after another.
  std::deque<::livekit::SessionDescription> offers_;
  bool answering_ = false;
  bool unanswered_ = false;  // an offer could not be answered: this media is over

  // Publisher negotiation rounds: one at a time, again when asked meanwhile.
  bool negotiating_ = false;
  bool negotiate_again_ = false;
  bool restart_ice_ = false;  // the next offer's
  std::uint64_t rounds_started_ = 0;
  std::uint64_t rounds_done_ = 0;
  std::expected<void, Error> last_round_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Pending<std::expected<void, Error>>>>> negotiation_waiters_;
  std::shared_ptr<Pending<::livekit::SessionDescription>> answer_;

  // By cid: the server's record of the track, or its refusal.
  std::map<std::string, std::shared_ptr<Pending<std::expected<::livekit::TrackInfo, Error>>>> publishing_;
  std::map<std::string, Published> published_;                                        // by SID
  std::vector<Published> kept_;                       // a former session's, waiting to be published again
  std::map<std::string, rtc::TrackEvent> unmatched_;  // by track SID
  std::map<std::string, Subscribed> subscribed_;      // by track SID
  bool closed_ = false;
};

}  // namespace kest::livekit
