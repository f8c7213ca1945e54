/*
 * Keeps one room's participants, tracks and subscriptions, and turns client signal requests and
 * test commands into updates for everyone concerned. A client enters through join, which hooks its
 * session up in attach_session; its frames then pass through handle to handle_request, and a lost
 * session goes to signal_lost, which keeps the participant until a resume or a timeout. Changes to
 * who publishes what end in update_subscriptions and update_dynacast, which work from the current
 * lists, so those lists must be changed first. No lock guards this state: calls belong on the
 * executor's thread, and bot callbacks are posted there.
 */
#include "fake_media_server/room.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>

#include "fake_media_server/server_log.hpp"

namespace kest::test::media {

namespace {

// Appends 12 characters drawn from 62 to the prefix, so "PA_" gives an id of 15 characters.
// Uniqueness rests on chance alone; no list of used ids is consulted. The generator is seeded once
// per thread.
std::string random_id(std::string_view prefix) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence size() - 1: the last valid index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string id(prefix);
  for (int i = 0; i < 12; ++i) id += alphabet[pick(generator)];
  return id;
}

// Wall-clock time, because the values go to clients as timestamps; it may jump, so timeouts here
// use steady timers instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Distinct camera colours for bots that name none.
constexpr std::uint32_t kBotColours[] = {0xE02020, 0x20C040, 0x2040E0, 0xE0C020, 0xC020C0,
                                         0x20C0C0, 0xE08020, 0x8040C0, 0x80C020, 0xC06080};

// Describes a bot's track before its media starts. Only the two video kinds get a size; for audio,
// width and height stay at the protobuf default of 0.
livekit::TrackInfo bot_track_info(BotMedia media, const BotSpec& spec) {
  livekit::TrackInfo info;
  info.set_sid(random_id("TR_"));
  const bool video = media == BotMedia::Camera || media == BotMedia::ScreenShare;
  info.set_type(video ? livekit::VIDEO : livekit::AUDIO);
  info.set_mime_type(video ? "video/VP8" : "audio/opus");
  switch (media) {
    case BotMedia::Camera:
      info.set_source(livekit::CAMERA);
      info.set_name("camera");
      info.set_width(spec.camera_size.width);
      info.set_height(spec.camera_size.height);
      break;
    case BotMedia::Microphone:
      info.set_source(livekit::MICROPHONE);
      info.set_name("microphone");
      break;
    case BotMedia::ScreenShare:
      info.set_source(livekit::SCREEN_SHARE);
      info.set_name("screen");
      info.set_width(spec.screen_size.width);
      info.set_height(spec.screen_size.height);
      break;
    case BotMedia::ScreenShareAudio:
      info.set_source(livekit::SCREEN_SHARE_AUDIO);
      info.set_name("screen_audio");
      break;
  }
  return info;
}

}  // namespace

// Built afresh from the current fields at each call, so callers must change state, tracks or grant
// before asking for it. The version is only copied here; broadcast_update is what raises it.
livekit::ParticipantInfo Participant::info() const {
  livekit::ParticipantInfo info;
  info.set_sid(sid);
  info.set_identity(grant.identity);
  info.set_name(grant.name);
  info.set_metadata(grant.metadata);
  info.set_state(state);
  // The same moment in two units: 1700000000123 ms is also reported as 1700000000 s, the fraction
  // cut off.
  info.set_joined_at(joined_at_ms / 1000);
  info.set_joined_at_ms(joined_at_ms);
  info.set_version(version);
  // Says whether it has tracks at this moment, not whether it may publish; the permission below
  // tells that.
  info.set_is_publisher(!tracks.empty());
  auto* permission = info.mutable_permission();
  permission->set_can_subscribe(grant.can_subscribe);
  permission->set_can_publish(grant.can_publish);
  permission->set_can_publish_data(grant.can_publish_data);
  for (const auto& track : tracks) *info.add_tracks() = track->info;
  return info;
}

// Members are initialised in declaration order, so executor_ has to be declared before
// speaker_timer_, which is built from the member because the parameter has been moved from. The
// timer stays idle until the first join.
Room::Room(boost::asio::any_io_executor executor, std::string name, RoomSettings settings, Record& record)
    : executor_(std::move(executor)),
      name_(std::move(name)),
      sid_(random_id("RM_")),
      settings_(settings),
      record_(record),
      created_at_(now_ms() / 1000),
      speaker_timer_(executor_) {}

// By now no weak pointer to the room can be locked, so a closed callback set off by these cuts
// finds no room and does not reach signal_lost on a half-destroyed object.
Room::~Room() {
  for (const auto& p : participants_)
    if (p->session) p->session->cut();
}

// The participant count includes bots and clients whose signal connection is lost but who may
// still resume.
livekit::Room Room::room_info() const {
  livekit::Room room;
  room.set_sid(sid_);
  room.set_name(name_);
  room.set_metadata(metadata_);
  room.set_creation_time(created_at_);
  room.set_num_participants(static_cast<std::uint32_t>(participants_.size()));
  room.set_empty_timeout(300);
  return room;
}

// Bots are found as well, so callers meant for clients only test the bot flag themselves. Null
// when nobody has the identity.
Room::ParticipantPtr Room::find(const std::string& identity) const {
  for (const auto& p : participants_)
    if (p->identity() == identity) return p;
  return nullptr;
}

// Serves resumes and data addressed by sid. The sid outlives a lost signal connection, which is
// what lets join find the participant again.
Room::ParticipantPtr Room::find_sid(const std::string& sid) const {
  for (const auto& p : participants_)
    if (p->sid == sid) return p;
  return nullptr;
}

std::vector<std::string> Room::identities() const {
  std::vector<std::string> out;
  for (const auto& p : participants_) out.push_back(p->identity());
  return out;
}

namespace {

// A client's track has no source until its media arrives; until then every counter reads 0 and
// receiving is false.
TrackState state_of(const Participant& p, const PublishedTrack& track) {
  return {.identity = p.identity(),
          .sid = track.info.sid(),
          .source = track.info.source(),
          .type = track.info.type(),
          .muted = track.info.muted(),
          .receiving = track.source && track.source->has_media(),
          .received = track.source ? track.source->received() : 0,
          .forwarded = track.source ? track.source->forwarded() : 0,
          .lost = track.source ? track.source->lost() : 0,
          .retransmitted = track.source ? track.source->retransmitted() : 0,
          .keyframe_requests = track.source ? track.source->keyframe_requests() : 0};
}

}  // namespace

std::vector<TrackState> Room::tracks() const {
  std::vector<TrackState> out;
  for (const auto& p : participants_)
    for (const auto& track : p->tracks) out.push_back(state_of(*p, *track));
  return out;
}

// Walks only participants still in the room, so the unpublished tracks of a dropped one disappear
// from the result with it.
std::vector<TrackState> Room::unpublished_tracks() const {
  std::vector<TrackState> out;
  for (const auto& p : participants_)
    for (const auto& track : p->unpublished) out.push_back(state_of(*p, *track));
  return out;
}

// The owner is written only on a hit and left untouched when null is returned. Unpublished tracks
// are not searched.
std::shared_ptr<PublishedTrack> Room::track_by_sid(const std::string& sid, ParticipantPtr* owner) const {
  for (const auto& p : participants_)
    for (const auto& track : p->tracks)
      if (track->info.sid() == sid) {
        if (owner) *owner = p;
        return track;
      }
  return nullptr;
}

// Takes one of three paths: a resume that puts the new session on the existing participant, a
// refused resume that tells the client to start over, or a fresh join. Only the last creates a
// participant and its connections.
void Room::join(std::shared_ptr<SignalSession> session, AccessGrant grant, bool auto_subscribe, int protocol,
                const std::string& resume_sid) {
  if (!resume_sid.empty()) {
    auto p = find_sid(resume_sid);
    // A sid alone is not enough: it must belong to a client with the same identity as the grant.
    if (p && !p->bot && p->identity() == grant.identity) {
      // Stops the countdown begun by signal_lost. Should its handler be queued already, it still
      // finds the new session and drops nobody.
      p->departure_timer.cancel();
      attach_session(p, std::move(session));
      livekit::SignalResponse response;
      auto* reconnect = response.mutable_reconnect();
      if (settings_.turn) {
        auto* ice = reconnect->add_ice_servers();
        ice->add_urls(settings_.turn->url);
        ice->set_username(settings_.turn->username);
        ice->set_credential(settings_.turn->credential);
      }
      send(p, response);
      server_log("{}: signal connection resumed", p->identity());
      // As a real server does: everyone's state, the room's, then new ICE
      // credentials on the subscriber connection.
      livekit::SignalResponse everyone;
      // Includes the resuming client itself. Messages sent while it had no session were discarded,
      // so it needs the whole state and not just the differences.
      for (const auto& other : participants_) *everyone.mutable_update()->add_participants() = other->info();
      send(p, everyone);
      livekit::SignalResponse room;
      *room.mutable_room_update()->mutable_room() = room_info();
      send(p, room);
      if (settings_.restart_ice_on_resume && p->subscriber) restart_subscriber_ice(p);
      return;
    }
    // Nothing to resume: tell the client to join afresh.
    livekit::SignalResponse response;
    auto* leave = response.mutable_leave();
    leave->set_can_reconnect(true);
    leave->set_reason(livekit::STATE_MISMATCH);
    leave->set_action(livekit::LeaveRequest::RECONNECT);
    // Started without callbacks, as no participant stands behind this session: it exists only to
    // carry the leave message.
    session->start({});
    session->send(response.SerializeAsString());
    session->close();
    return;
  }
  // For a client, DISCONNECT ends in drop, so the old participant has left the list before the new
  // one enters. The local pointer keeps the identity string alive during the call, which takes it
  // by reference.
  if (auto old = find(grant.identity)) {
    send_leave(old->identity(), livekit::DUPLICATE_IDENTITY, livekit::LeaveRequest::DISCONNECT);
  }
  auto p = std::make_shared<Participant>(executor_);
  p->sid = random_id("PA_");
  // Weak, because the room owns its participants and a strong pointer back would keep both alive
  // for good.
  p->room = weak_from_this();
  p->protocol = protocol;
  p->grant = std::move(grant);
  p->auto_subscribe = auto_subscribe;
  p->joined_at_ms = now_ms();
  // Listed before anything can fail: drop ignores a participant that is not in the list, so the
  // failure path below would otherwise leave the session open. It also makes the count in
  // room_info include the newcomer.
  participants_.push_back(p);
  attach_session(p, std::move(session));
  if (!open_connections(p)) return drop(p, "its peer connections cannot be made", true);

  livekit::SignalResponse response;
  auto* join = response.mutable_join();
  *join->mutable_room() = room_info();
  *join->mutable_participant() = p->info();
  for (const auto& other : participants_)
    if (other != p) *join->add_other_participants() = other->info();
  join->set_server_version("1.9.0");
  join->set_subscriber_primary(true);
  join->set_server_region("loopback");
  join->set_ping_interval(settings_.ping_interval_s);
  join->set_ping_timeout(settings_.ping_timeout_s);
  if (settings_.turn) {
    auto* ice = join->add_ice_servers();
    ice->add_urls(settings_.turn->url);
    ice->set_username(settings_.turn->username);
    ice->set_credential(settings_.turn->credential);
  }
  auto* server = join->mutable_server_info();
  server->set_edition(livekit::ServerInfo::Standard);
  server->set_version("1.9.0");
  server->set_protocol(16);
  server->set_region("loopback");
  server->set_node_id("fake-media-server");
  for (const auto& mime : settings_.enabled_publish_codecs) join->add_enabled_publish_codecs()->set_mime(mime);
  // Goes out before the subscription update and the offer below, so the client knows its own sid
  // and the others before negotiation begins.
  send(p, response);
  server_log("{} joined room {} as {}", p->identity(), name_, p->sid);
  // std::exchange returns the old flag, so only the first join starts the measuring loop, which
  // then re-arms itself.
  if (!std::exchange(measuring_, true)) measure_speakers();
  // The newcomer is left out, having just received its own info in the join response.
  broadcast_update(p, false);
  update_subscriptions(p);
  offer_subscriber(p);  // at least once: the data channels
  record_.changed();
}

// Gives the participant a session, replacing any it had. The callbacks hold it weakly because it
// owns the session: a strong capture would form a cycle.
void Room::attach_session(const ParticipantPtr& p, std::shared_ptr<SignalSession> session) {
  p->session = std::move(session);
  std::weak_ptr<Participant> weak = p;
  // Used only to compare addresses and not dereferenced: it tells which session a closed callback
  // belongs to.
  SignalSession* current = p->session.get();
  // The room is looked up at each call: a move takes the participant to another.
  p->session->start({
      .frame =
          [weak](std::string frame) {
            auto participant = weak.lock();
            auto self = participant ? participant->room.lock() : nullptr;
            if (self) self->handle(participant, frame);
          },
      .closed =
          [weak, current](std::string why) {
            auto participant = weak.lock();
            auto self = participant ? participant->room.lock() : nullptr;
            // Ignores the end of a session that is no longer the current one. If a resume has
            // replaced session A with B, a late close of A must not start the departure countdown
            // of a participant connected through B.
            if (self && participant->session.get() == current) self->signal_lost(participant, why);
          },
  });
}

// Without a session the message is discarded, not queued. That covers bots too, so broadcasts need
// no test for them.
void Room::send(const ParticipantPtr& p, const livekit::SignalResponse& response) {
  if (p->session) p->session->send(response.SerializeAsString());
}

// Records the request before acting on it, so tests also see requests that are refused or ignored.
// Frames that cannot be read are not recorded and cost the client its place in the room.
void Room::handle(const ParticipantPtr& p, const std::string& frame) {
  livekit::SignalRequest request;
  // Zero bytes are a valid encoding of an empty protobuf message, so parsing alone would not
  // reject an empty frame.
  if (frame.empty() || !request.ParseFromString(frame))
    return drop(p, "malformed signal frame (" + std::to_string(frame.size()) + " bytes)", true);
  // A message kind this protocol version does not know still parses, as unknown fields, and leaves
  // the case unset.
  if (request.message_case() == livekit::SignalRequest::MESSAGE_NOT_SET) return drop(p, "unknown signal message", true);
  record_.add_signal(p->identity(), request);
  handle_request(p, request);
}

void Room::handle_request(const ParticipantPtr& p, const livekit::SignalRequest& request) {
  using R = livekit::SignalRequest;
  switch (request.message_case()) {
    case R::kOffer:
      return answer_publisher(p, request.offer());
    case R::kAnswer:
      return subscriber_answered(p, request.answer());
    case R::kTrickle:
      return handle_trickle(p, request.trickle());
    case R::kAddTrack:
      return add_track(p, request.add_track());
    case R::kMute:
      return set_muted(p, request.mute().sid(), request.mute().muted());
    case R::kSubscription: {
      // Track sids can come in a flat list or grouped by participant; both are merged and treated
      // alike.
      std::vector<std::string> sids(request.subscription().track_sids().begin(),
                                    request.subscription().track_sids().end());
      for (const auto& tracks : request.subscription().participant_tracks())
        sids.insert(sids.end(), tracks.track_sids().begin(), tracks.track_sids().end());
      for (const auto& sid : sids) {
        // Both sets are kept in step although wants reads only one of them, depending on
        // auto_subscribe. A sid is therefore in at most one set after each request.
        if (request.subscription().subscribe()) {
          p->subscribed.insert(sid);
          p->unsubscribed.erase(sid);
        } else {
          p->subscribed.erase(sid);
          p->unsubscribed.insert(sid);
        }
      }
      // Runs once, after the whole list has been applied, instead of once for each sid.
      return update_subscriptions(p);
    }
    case R::kLeave:
      return drop(p, "left", true);
    case R::kPing: {
      livekit::SignalResponse response;
      response.set_pong(request.ping());
      return send(p, response);
    }
    // Returns the client's own timestamp, from which it can work out the round trip, along with
    // the server's clock.
    case R::kPingReq: {
      livekit::SignalResponse response;
      response.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
      response.mutable_pong_resp()->set_timestamp(now_ms());
      return send(p, response);
    }
    case R::kUpdateMetadata: {
      const auto& update = request.update_metadata();
      // An empty field means unchanged, so this request cannot clear a name or metadata;
      // set_participant_metadata can set an empty value.
      if (!update.metadata().empty()) p->grant.metadata = update.metadata();
      if (!update.name().empty()) p->grant.name = update.name();
      // The client is included, so that it sees its own change confirmed.
      return broadcast_update(p, true);
    }
    default:
      return;  // recorded; nothing the fake server acts on (track settings, layers, sync state…)
  }
}

void Room::handle_trickle(const ParticipantPtr& p, const livekit::TrickleRequest& trickle) {
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // fails the test below.
  const auto init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
  if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) {
    server_log("{}: unreadable candidate ignored", p->identity());
    return;
  }
  const std::string candidate = init["candidate"];
  if (candidate.empty()) return;  // end of candidates
  auto& restart = p->ice_restart;
  // A candidate counts towards an ICE restart only once the client has answered the restart's
  // offer and unless it carries the old user name. With old_ufrag "abcd", a late candidate marked
  // "abcd" is passed over, while one marked "wxyz" or without a usernameFragment counts. Either
  // way it is still added below.
  if (trickle.target() == livekit::SUBSCRIBER && restart.pending && restart.answered &&
      !(init.contains("usernameFragment") && init["usernameFragment"] == restart.old_ufrag)) {
    restart.new_candidate = true;
    ice_restart_progress(p, false);
  }
  const int mline = init.contains("sdpMLineIndex") && init["sdpMLineIndex"].is_number_integer()
                        ? init["sdpMLineIndex"].get<int>()
                        : 0;
  add_remote_candidate(p, trickle.target(), mline, candidate);
}

// Keeps the participant, with its tracks and connections, for departure_timeout. Callers that end
// the session themselves call this directly; since it clears the session, the closed callback that
// may follow no longer matches and does not restart the countdown.
void Room::signal_lost(const ParticipantPtr& p, const std::string& why) {
  p->session.reset();
  server_log("{}: signal connection lost ({}); waiting for a resume", p->identity(), why);
  // Setting a new expiry cancels a wait still pending, so there is one countdown at most.
  p->departure_timer.expires_after(settings_.departure_timeout);
  p->departure_timer.async_wait([weak = std::weak_ptr<Participant>(p)](auto error) {
    auto participant = weak.lock();
    auto self = participant ? participant->room.lock() : nullptr;
    // Three things spare the participant: a cancelled timer, a room that is gone, and a session
    // attached after the handler was queued. The room is found through the participant, since it
    // may have moved meanwhile.
    if (!error && self && !participant->session) self->drop(participant, "did not come back", false);
  });
}

// Removes a participant for good. It is taken off the list first, so the updates below go only to
// those who remain, and a second call for it returns at once.
void Room::drop(const ParticipantPtr& p, const std::string& why, bool close_signal) {
  auto found = std::ranges::find(participants_, p);
  if (found == participants_.end()) return;
  server_log("{}: dropped from room {}: {}", p->identity(), name_, why);
  participants_.erase(found);
  // The handlers of these timers would otherwise still fire for a participant that has left.
  p->answer_timer.cancel();
  p->departure_timer.cancel();
  p->keyframe_timer.cancel();
  p->ice_restart_timer.cancel();
  if (p->session) {
    if (close_signal)
      p->session->close();
    else
      p->session->cut();
    p->session.reset();
  }
  // The state and the emptied track list have to be set before broadcast_update, which builds its
  // message from them: the others are told of a disconnected participant without tracks.
  p->state = livekit::ParticipantInfo::DISCONNECTED;
  p->tracks.clear();
  p->client_channels.clear();
  p->reliable.reset();
  p->lossy.reset();
  broadcast_update(p, false);
  // Its tracks are already gone from the list here, so the others' subscriptions are worked out
  // without them.
  for (const auto& other : participants_) update_subscriptions(other);
  update_dynacast();
  p->publisher.reset();
  p->subscriber.reset();
  record_.changed();
}

// Raises the version before building the message, so a later update can be told from an earlier
// one. A new client sees itself as version 1 in its join response, and the first broadcast about
// it carries 2.
void Room::broadcast_update(const ParticipantPtr& changed, bool to_itself) {
  ++changed->version;
  livekit::SignalResponse response;
  *response.mutable_update()->add_participants() = changed->info();
  for (const auto& p : participants_)
    if (p != changed || to_itself) send(p, response);
}

void Room::add_track(const ParticipantPtr& p, const livekit::AddTrackRequest& request) {
  // Missing permission comes before any refusal set by the test. What counts below is whether a
  // reason is present, not its value.
  const auto refusal = p->grant.can_publish ? settings_.refuse_tracks : livekit::RequestResponse::NOT_ALLOWED;
  if (refusal) {
    server_log("{}: track {} refused ({})", p->identity(), request.cid(),
               livekit::RequestResponse::Reason_Name(*refusal));
    // The whole request is sent back, so the client can match the refusal to the track it asked
    // for.
    livekit::SignalResponse response;
    auto* refused = response.mutable_request_response();
    refused->set_reason(*refusal);
    refused->set_message(p->grant.can_publish ? "track refused" : "does not have permission to publish");
    *refused->mutable_add_track() = request;
    return send(p, response);
  }
  // The track is announced before any media exists: its source stays empty until media arrives on
  // the publisher connection.
  auto track = std::make_shared<PublishedTrack>();
  track->cid = request.cid();
  auto& info = track->info;
  info.set_sid(random_id("TR_"));
  info.set_type(request.type());
  info.set_name(request.name());
  info.set_source(request.source());
  info.set_muted(request.muted());
  info.set_width(request.width());
  info.set_height(request.height());
  info.set_disable_dtx(request.disable_dtx());
  info.set_stereo(request.stereo());
  // Follows from the track type alone, whatever codecs the request names.
  info.set_mime_type(request.type() == livekit::VIDEO ? "video/VP8" : "audio/opus");
  p->tracks.push_back(track);

  livekit::SignalResponse response;
  // The cid is the only id the client knows so far; pairing it with the new sid lets later
  // messages use the sid.
  response.mutable_track_published()->set_cid(request.cid());
  *response.mutable_track_published()->mutable_track() = info;
  send(p, response);
  // Subscriptions are not touched yet; track_ready updates them once there is media to forward.
  broadcast_update(p, false);
}

// Looks only at the participant's own tracks and ignores an unknown sid. The participant is not
// told, since it asked for the change itself.
void Room::set_muted(const ParticipantPtr& p, const std::string& track_sid, bool muted) {
  for (const auto& track : p->tracks)
    if (track->info.sid() == track_sid) {
      track->info.set_muted(muted);
      return broadcast_update(p, false);
    }
}

void Room::unpublish(const ParticipantPtr& p, const std::string& track_sid) {
  auto found = std::ranges::find_if(p->tracks, [&](const auto& track) { return track->info.sid() == track_sid; });
  if (found == p->tracks.end()) return;
  // Has to come before the erase, which invalidates the iterator. It also keeps the track alive:
  // unpublish_track passes a reference to the sid stored inside it, and that string is still read
  // below.
  p->unpublished.push_back(*found);
  p->tracks.erase(found);
  livekit::SignalResponse response;
  response.mutable_track_unpublished()->set_track_sid(track_sid);
  send(p, response);
  broadcast_update(p, false);
  for (const auto& other : participants_)
    if (other != p) update_subscriptions(other);
  update_dynacast();
}

bool Room::unpublish_track(const std::string& identity, livekit::TrackSource source) {
  auto p = find(identity);
  if (!p || p->bot) return false;
  for (const auto& track : p->tracks)
    if (track->info.source() == source) {
      // Erases from the list being looped over, so the loop must be left right after this call.
      unpublish(p, track->info.sid());
      return true;
    }
  return false;
}

// Tells each client publisher whether anyone receives its video. It compares the result with what
// was last told and sends only changes, so it can be called after any event.
void Room::update_dynacast() {
  if (!settings_.dynacast) return;
  for (const auto& owner : participants_) {
    if (owner->bot) continue;
    for (const auto& track : owner->tracks) {
      if (track->info.type() != livekit::VIDEO || !track->source || !track->source->has_media()) continue;
      const bool watched = std::ranges::any_of(participants_, [&](const ParticipantPtr& p) {
        return std::ranges::any_of(p->slots, [&](const SubscriberSlot& slot) {
          // A slot that was merely offered does not count: the track is watched once a source is
          // attached, which happens after the subscriber has accepted it.
          return slot.track_sid == track->info.sid() && !slot.attached.expired();
        });
      });
      // The stored value is unset at first, and an unset optional equals neither true nor false,
      // so the first result is sent even when nobody watches.
      if (track->watched == watched) continue;
      track->watched = watched;
      server_log("{}: video {} {}", owner->identity(), track->info.sid(), watched ? "watched" : "watched by nobody");
      livekit::SignalResponse response;
      auto* update = response.mutable_subscribed_quality_update();
      update->set_track_sid(track->info.sid());
      auto* codec = update->add_subscribed_codecs();
      codec->set_codec("vp8");
      // The three qualities are switched together, and the same entries fill both the flat list
      // and the one for the codec.
      for (auto quality : {livekit::LOW, livekit::MEDIUM, livekit::HIGH}) {
        auto* layer = update->add_subscribed_qualities();
        layer->set_quality(quality);
        layer->set_enabled(watched);
        *codec->add_qualities() = *layer;
      }
      send(owner, response);
    }
  }
}

// Called when a source starts to deliver media. Bots pass no track, so the keyframe interval is
// set on every track of the owner that has a source; repeating it for older ones just sets the
// same value.
void Room::track_ready(const ParticipantPtr& owner, const std::shared_ptr<PublishedTrack>&) {
  for (const auto& track : owner->tracks)
    if (track->source) track->source->set_keyframe_request_interval(settings_.keyframe_request_interval);
  for (const auto& other : participants_)
    if (other != owner) update_subscriptions(other);
  update_dynacast();
  record_.changed();
}

// Forwards a client's data packet to the other clients. The order of checks decides what tests
// see: a packet lost in an outage is not recorded, while one refused for lack of permission is.
void Room::relay(const ParticipantPtr& from, const std::string& bytes, bool reliable) {
  livekit::DataPacket packet;
  if (!packet.ParseFromString(bytes)) {
    server_log("{}: unreadable data packet ({} bytes) ignored", from->identity(), bytes.size());
    return;
  }
  if (forwarding_paused()) return;  // lost in an outage
  record_.add_data(from->identity(), packet);
  if (!from->grant.can_publish_data) {
    server_log("{}: may not publish data; packet dropped", from->identity());
    return;
  }
  // Receivers learn the sender from the server's stamp, never from the sender.
  packet.set_participant_identity(from->identity());
  packet.set_participant_sid(from->sid);
  // Collects recipients from the packet, from the user part and from sids translated to
  // identities. An empty set means everyone but the sender and the bots.
  std::set<std::string> destinations(packet.destination_identities().begin(), packet.destination_identities().end());
  if (packet.has_user()) {
    auto* user = packet.mutable_user();
    user->set_participant_identity(from->identity());
    user->set_participant_sid(from->sid);
    destinations.insert(user->destination_identities().begin(), user->destination_identities().end());
    for (const auto& sid : user->destination_sids())
      if (auto to = find_sid(sid)) destinations.insert(to->identity());
  }
  for (const auto& to : participants_)
    if (to != from && !to->bot && (destinations.empty() || destinations.contains(to->identity())))
      deliver_data(to, packet, reliable);
}

// Without an open channel object the packet is discarded; nothing is kept for later delivery.
void Room::deliver_data(const ParticipantPtr& to, const livekit::DataPacket& packet, bool reliable) {
  const auto& channel = reliable ? to->reliable : to->lossy;
  if (channel) channel->send(packet.SerializeAsString());
}

// Adds a participant without session or connections, whose media is generated in the server. It is
// active at once, as there is nothing to negotiate.
std::string Room::add_bot(const BotSpec& spec) {
  if (auto old = find(spec.identity)) drop(old, "replaced by a bot of the same identity", true);
  auto p = std::make_shared<Participant>(executor_);
  p->sid = random_id("PA_");
  p->room = weak_from_this();
  p->bot = true;
  p->grant.identity = spec.identity;
  p->grant.name = spec.name;
  p->grant.metadata = spec.metadata;
  p->grant.room = name_;
  p->joined_at_ms = now_ms();
  p->state = livekit::ParticipantInfo::ACTIVE;
  // Counted before the new bot is listed, so the first gets index 0. With ten colours, the
  // eleventh bot has index 10 % 10 = 0 and starts over with the first colour. A colour of 0 in the
  // spec means none was named.
  const std::size_t bots = std::ranges::count_if(participants_, [](const auto& other) { return other->bot; });
  const std::uint32_t colour = spec.colour ? spec.colour : kBotColours[bots % std::size(kBotColours)];
  std::vector<BotMedia> media;
  if (spec.camera) media.push_back(BotMedia::Camera);
  if (spec.microphone) media.push_back(BotMedia::Microphone);
  if (spec.screen_share) media.push_back(BotMedia::ScreenShare);
  if (spec.screen_share_audio) media.push_back(BotMedia::ScreenShareAudio);
  participants_.push_back(p);
  for (auto kind : media) {
    auto track = std::make_shared<PublishedTrack>();
    track->info = bot_track_info(kind, spec);
    track->bot = BotTrack::start(
        kind, colour, kind == BotMedia::ScreenShare ? spec.screen_size : spec.camera_size,
        [room = weak_from_this(), weak = std::weak_ptr<Participant>(p), executor = executor_](RtpSource&) {
          // Posted instead of called directly, so that track_ready runs on the room's executor and
          // not inside start, before the source and the track have been stored. Both pointers are
          // weak because room or bot may be gone by then.
          boost::asio::post(executor, [room, weak] {
            auto self = room.lock();
            auto owner = weak.lock();
            if (self && owner) self->track_ready(owner, nullptr);
          });
        });
    // A medium that cannot be started is left out; the bot joins with the rest.
    if (!track->bot) continue;
    track->source = track->bot->source();
    p->tracks.push_back(track);
  }
  server_log("bot {} joined room {} with {} tracks", spec.identity, name_, p->tracks.size());
  broadcast_update(p, false);
  record_.changed();
  return p->sid;
}

// A bot has no client to notify and is dropped directly. A client is first told why, and
// send_leave then drops it.
bool Room::remove(const std::string& identity) {
  auto p = find(identity);
  if (!p) return false;
  if (p->bot) {
    drop(p, "removed by the test", false);
    return true;
  }
  return send_leave(identity, livekit::PARTICIPANT_REMOVED, livekit::LeaveRequest::DISCONNECT);
}

// Replaces the metadata even with an empty string, and tells the participant itself too.
bool Room::set_participant_metadata(const std::string& identity, const std::string& metadata) {
  auto p = find(identity);
  if (!p) return false;
  p->grant.metadata = metadata;
  broadcast_update(p, true);
  return true;
}

void Room::set_metadata(const std::string& metadata) {
  metadata_ = metadata;
  livekit::SignalResponse response;
  *response.mutable_room_update()->mutable_room() = room_info();
  for (const auto& p : participants_) send(p, response);
}

// Announces made-up levels; unknown identities are skipped. The speaking flags stay as they are,
// so measure_speakers goes on comparing with its own last result.
void Room::set_speakers(const std::vector<std::pair<std::string, float>>& levels) {
  livekit::SignalResponse response;
  for (const auto& [identity, level] : levels) {
    auto p = find(identity);
    if (!p) continue;
    auto* speaker = response.mutable_speakers_changed()->add_speakers();
    speaker->set_sid(p->sid);
    speaker->set_level(level);
    speaker->set_active(level > 0);
  }
  for (const auto& p : participants_) send(p, response);
}

// Merges the levels of all audio tracks of each client: the highest amplitude counts, while packet
// counts add up. It sends only changes and re-arms itself every 500 ms.
void Room::measure_speakers() {
  livekit::SignalResponse response;
  for (const auto& p : participants_) {
    if (p->bot) continue;
    RtpSource::AudioLevels levels;
    for (const auto& track : p->tracks) {
      if (track->info.type() != livekit::AUDIO || !track->source) continue;
      const auto taken = track->source->take_audio_levels();
      levels.amplitude = std::max(levels.amplitude, taken.amplitude);
      levels.packets += taken.packets;
      levels.loud += taken.loud;
    }
    // A speaker: at least 40 % of the half second's packets loud.
    const bool speaking = levels.packets > 0 && levels.loud * 5 >= levels.packets * 2;
    // With 25 packets, 10 loud ones make a speaker (10 * 5 >= 25 * 2) and 9 do not (45 < 50).
    // Without packets the result is false, so someone who stops sending is reported as silent.
    if (speaking == p->speaking) continue;
    p->speaking = speaking;
    auto* speaker = response.mutable_speakers_changed()->add_speakers();
    speaker->set_sid(p->sid);
    speaker->set_level(speaking ? static_cast<float>(levels.amplitude) : 0.0f);
    speaker->set_active(speaking);
  }
  if (response.has_speakers_changed())
    for (const auto& p : participants_) send(p, response);
  speaker_timer_.expires_after(std::chrono::milliseconds(500));
  speaker_timer_.async_wait([room = weak_from_this()](boost::system::error_code error) {
    // The weak pointer lets the loop end with the room instead of keeping it alive.
    if (auto self = room.lock(); self && !error) self->measure_speakers();
  });
}

// Yields a default estimate when the identity is unknown or has no subscriber connection, such as
// a bot.
BandwidthEstimate Room::subscriber_estimate(const std::string& identity) const {
  auto p = find(identity);
  return p && p->subscriber ? p->subscriber->peer_estimate() : BandwidthEstimate{};
}

// Passes over tracks whose media has not arrived; false when no matching track has a source to
// ask.
bool Room::request_keyframe(const std::string& identity, livekit::TrackSource source) {
  auto p = find(identity);
  if (!p) return false;
  for (const auto& track : p->tracks)
    if (track->info.source() == source && track->source) {
      track->source->request_keyframe();
      return true;
    }
  return false;
}

// Changes the first track of that source only. Unlike set_muted, the server starts this change, so
// the publisher has to be told as well.
bool Room::set_track_muted(const std::string& identity, livekit::TrackSource source, bool muted) {
  auto p = find(identity);
  if (!p) return false;
  for (const auto& track : p->tracks) {
    if (track->info.source() != source) continue;
    track->info.set_muted(muted);
    livekit::SignalResponse response;
    response.mutable_mute()->set_sid(track->info.sid());
    response.mutable_mute()->set_muted(muted);
    send(p, response);  // a client is told the server muted its track
    broadcast_update(p, false);
    return true;
  }
  return false;
}

// Carries no participant stamp, as it comes from the server and not from a member of the room. An
// empty destination list means every client.
void Room::send_data(const ServerData& data) {
  livekit::DataPacket packet;
  packet.set_kind(data.reliable ? livekit::DataPacket::RELIABLE : livekit::DataPacket::LOSSY);
  packet.mutable_user()->set_payload(data.payload);
  packet.mutable_user()->set_topic(data.topic);
  for (const auto& p : participants_) {
    if (p->bot) continue;
    if (!data.destination_identities.empty() &&
        std::ranges::find(data.destination_identities, p->identity()) == data.destination_identities.end())
      continue;
    deliver_data(p, packet, data.reliable);
  }
}

// Tells a client to leave and then carries out the action: DISCONNECT removes it at once, while
// the others end only the signal connection and leave it time to return. False for bots and
// unknown identities.
bool Room::send_leave(const std::string& identity, livekit::DisconnectReason reason,
                      livekit::LeaveRequest::Action action) {
  auto p = find(identity);
  if (!p || p->bot) return false;
  livekit::SignalResponse response;
  auto* leave = response.mutable_leave();
  leave->set_can_reconnect(action != livekit::LeaveRequest::DISCONNECT);
  leave->set_reason(reason);
  leave->set_action(action);
  // Must precede the steps below, which close the session.
  send(p, response);
  if (action == livekit::LeaveRequest::DISCONNECT) {
    drop(p, "told to leave", true);
  } else if (p->session) {
    p->session->close();
    signal_lost(p, "told to " + std::string(action == livekit::LeaveRequest::RESUME ? "resume" : "reconnect"));
  }
  return true;
}

// Hands a participant over to another room with its session and connections intact, which is why
// it is erased here and not dropped. Bots and clients declaring a protocol below 16 stay, and null
// is returned.
std::shared_ptr<Participant> Room::take(const std::string& identity) {
  auto p = find(identity);
  if (!p || p->bot) return nullptr;
  if (p->protocol < 16) {
    server_log("{} declared protocol {}: it cannot follow a move", identity, p->protocol);
    return nullptr;
  }
  std::erase(participants_, p);
  // Others see it leave this room.
  livekit::SignalResponse response;
  auto* gone = response.mutable_update()->add_participants();
  *gone = p->info();
  // Set on the message only: the participant itself stays connected and keeps its own state for
  // the next room.
  gone->set_state(livekit::ParticipantInfo::DISCONNECTED);
  for (const auto& other : participants_) {
    send(other, response);
    update_subscriptions(other);
  }
  update_dynacast();
  record_.changed();
  return p;
}

// The second half of a move, for a participant returned by take. The room pointer is switched
// first, because the session's callbacks and the departure timer find their room through it.
void Room::receive(const std::shared_ptr<Participant>& p, const std::string& token) {
  p->room = weak_from_this();
  p->grant.room = name_;
  participants_.push_back(p);
  livekit::SignalResponse response;
  auto* moved = response.mutable_room_moved();
  *moved->mutable_room() = room_info();
  moved->set_token(token);
  *moved->mutable_participant() = p->info();
  for (const auto& other : participants_)
    if (other != p) *moved->add_other_participants() = other->info();
  // Sent before the updates below, so the client knows it has changed rooms before it hears of the
  // new room's subscriptions.
  send(p, response);
  server_log("{} moved to room {}", p->identity(), name_);
  broadcast_update(p, false);
  // Covers the newcomer as well: it needs the tracks of this room, and the others need its own.
  for (const auto& other : participants_) update_subscriptions(other);
  update_dynacast();
  record_.changed();
}

// Looping over the list is possible because signal_lost leaves it unchanged; each participant
// stays and may resume until its own timeout.
void Room::cut_everyone() {
  for (const auto& p : participants_) {
    if (!p->session) continue;
    p->session->cut();
    signal_lost(p, "outage");
  }
}

// Ends the session without a leave message, so the client sees a broken connection. False for bots
// and for clients already without a session.
bool Room::close_abruptly(const std::string& identity) {
  auto p = find(identity);
  if (!p || !p->session) return false;
  p->session->cut();
  signal_lost(p, "cut by the test");
  return true;
}

}  // namespace kest::test::media
