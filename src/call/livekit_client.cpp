// The call engine's session roles played by the LiveKit client: events
// mapped one for one, participants and publications read as views, received
// tracks read through the typed wrapper, and the call's own media published
// from the engine host's sources.

#include "call/livekit_client.hpp"

#include <map>
#include <mutex>

#include "call/media/engine_media_host.hpp"
#include "core/text/peer_text.hpp"
#include "engine/rtp_parameters.hpp"
#include "livekit/media_factory.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session.hpp"
#include "rtc/video_stream.hpp"

namespace kest::call {

namespace {

namespace lk = livekit;
namespace ev = livekit::event;
namespace s = session;

// Maps by name, and what is not listed becomes Unknown. The way back, in publish_options_of, goes
// by number instead.
TrackSource source_of(lk::TrackSource source) {
  switch (source) {
    case lk::TrackSource::Camera:
      return TrackSource::Camera;
    case lk::TrackSource::Microphone:
      return TrackSource::Microphone;
    case lk::TrackSource::ScreenShare:
      return TrackSource::ScreenShare;
    case lk::TrackSource::ScreenShareAudio:
      return TrackSource::ScreenShareAudio;
    case lk::TrackSource::Unknown:
      break;
  }
  return TrackSource::Unknown;
}

// A value outside the enum counts as Good, so an unknown report does not show a participant as
// badly connected.
ConnectionQuality quality_of(lk::ConnectionQuality quality) {
  switch (quality) {
    case lk::ConnectionQuality::Excellent:
      return ConnectionQuality::Excellent;
    case lk::ConnectionQuality::Good:
      return ConnectionQuality::Good;
    case lk::ConnectionQuality::Poor:
      return ConnectionQuality::Poor;
    case lk::ConnectionQuality::Lost:
      return ConnectionQuality::Lost;
  }
  return ConnectionQuality::Good;
}

lk::VideoQuality video_quality(Quality quality) {
  switch (quality) {
    case Quality::Low:
      return lk::VideoQuality::Low;
    case Quality::Medium:
      return lk::VideoQuality::Medium;
    case Quality::High:
      break;
  }
  return lk::VideoQuality::High;
}

// Compares exactly, in lower case: "h264" gives H264, but "H264", an empty name or an unknown one
// gives VP8.
rtc::VideoCodec video_codec_of(const std::string& name) {
  if (name == "vp9") return rtc::VideoCodec::VP9;
  if (name == "av1") return rtc::VideoCodec::AV1;
  if (name == "h264") return rtc::VideoCodec::H264;
  return rtc::VideoCodec::VP8;
}

// A participant's chosen texts are made safe to show as they leave the
// client (see peer_text); the avatar's address is not shown, only fetched.
lk::Attributes shown_attributes(lk::Attributes attributes) {
  // Works on its own copy, taken by value, and rewrites only the values; the keys stay as they
  // came, so lookups by key still match.
  for (auto& [key, value] : attributes)
    if (key != "avatar") value = text::peer_text(value);
  return attributes;
}

// Serves remote publications only. The user's own are viewed in Session::local_participant, where
// the SID may have to be translated first.
PublicationView view_of(const lk::RemoteTrackPublication& publication) {
  const lk::TrackDimensions size = publication.dimensions();
  return {.sid = publication.sid(),
          .name = text::peer_text(publication.name()),
          .source = source_of(publication.source()),
          .video = publication.kind() == lk::TrackKind::Video,
          .muted = publication.muted(),
          .width = size.width,
          .height = size.height};
}

class Publication final : public s::RemotePublication {
 public:
  explicit Publication(lk::RemoteTrackPublication publication) : publication_(std::move(publication)) {}
  PublicationView view() const override { return view_of(publication_); }
  void set_subscribed(bool subscribed) override { publication_.set_subscribed(subscribed); }
  void set_video_quality(Quality quality) override { publication_.set_video_quality(video_quality(quality)); }

 private:
  lk::RemoteTrackPublication publication_;
};

class Participant final : public s::RemoteParticipant {
 public:
  explicit Participant(lk::RemoteParticipant participant) : participant_(std::move(participant)) {}
  ParticipantView view() const override {
    ParticipantView view{.identity = participant_.identity(),
                         .name = text::peer_text(participant_.name()),
                         .attributes = shown_attributes(participant_.attributes()),
                         .quality = quality_of(participant_.connection_quality())};
    for (const auto& publication : participant_.track_publications()) view.publications.push_back(view_of(publication));
    return view;
  }
  // Makes new wrappers on each call, so two results for the same publication are different
  // objects; tell publications apart by SID, not by pointer.
  std::vector<std::shared_ptr<s::RemotePublication>> publications() const override {
    std::vector<std::shared_ptr<s::RemotePublication>> publications;
    for (auto& publication : participant_.track_publications())
      publications.push_back(std::make_shared<Publication>(std::move(publication)));
    return publications;
  }

 private:
  lk::RemoteParticipant participant_;
};

// The frames of a received video, read through the typed wrapper's stream.
class FrameStream final : public s::FrameStream {
 public:
  FrameStream(const rtc::RtcVideoTrack& track, std::size_t capacity) : stream_(track, capacity) {}
  s::Task<std::optional<rtc::VideoFrame>> next() override { return stream_.next(); }
  void close() override { stream_.close(); }

 private:
  rtc::NativeVideoStream stream_;
};

class VideoTrack final : public s::RemoteVideoTrack {
 public:
  explicit VideoTrack(lk::RemoteVideoTrack track) : track_(std::move(track)) {}
  std::unique_ptr<s::FrameStream> frames(std::size_t capacity) override {
    return std::make_unique<FrameStream>(track_.rtc_track(), capacity);
  }

 private:
  lk::RemoteVideoTrack track_;
};

class AudioTrack final : public s::RemoteAudioTrack {
 public:
  explicit AudioTrack(lk::RemoteAudioTrack track) : track_(std::move(track)) {}
  void set_volume(double volume) override { track_.rtc_track().set_volume(volume); }

 private:
  lk::RemoteAudioTrack track_;
};

// Carries the publication along with the track, so that the call can change the subscription or
// the quality without looking it up again. The publication is copied, while the track is moved out
// of the event.
s::Event subscribed(ev::TrackSubscribed e) {
  s::TrackSubscribed converted{.sid = e.publication.sid(),
                               .source = source_of(e.publication.source()),
                               .participant = e.participant.identity(),
                               .publication = std::make_shared<Publication>(e.publication),
                               .track = {}};
  // A track that isn't video is taken to be audio; std::get throws if the variant ever holds a
  // third kind.
  if (auto* video = std::get_if<lk::RemoteVideoTrack>(&e.track))
    converted.track = std::make_shared<VideoTrack>(std::move(*video));
  else
    converted.track = std::make_shared<AudioTrack>(std::get<lk::RemoteAudioTrack>(std::move(e.track)));
  return converted;
}

// The user's own withdrawals and mutes are the session's to convert: it
// knows the SIDs the call was given.
s::Event convert(lk::SessionEvent event) {
  // Two kinds of the user's own events are taken out before this by Session::next_event:
  // LocalTrackUnpublished, which would end up as OtherEvent here, and mutes of local tracks, so
  // TrackMuted and TrackUnmuted stand for remote tracks. Many results have no fields; they say
  // only that something changed, and the new state can be read from the session's views. A type
  // added to the client's variant compiles without a branch here and arrives as OtherEvent.
  return std::visit(
      [](auto&& e) -> s::Event {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Connected>)
          return s::Connected{};
        else if constexpr (std::is_same_v<E, ev::ParticipantConnected>)
          return s::ParticipantJoined{};
        else if constexpr (std::is_same_v<E, ev::ParticipantActive>)
          return s::ParticipantActive{};
        else if constexpr (std::is_same_v<E, ev::ParticipantDisconnected>)
          return s::ParticipantLeft{};
        else if constexpr (std::is_same_v<E, ev::LocalTrackPublished>)
          return s::LocalTrackPublished{};
        else if constexpr (std::is_same_v<E, ev::LocalTrackSubscribed>)
          return s::LocalTrackOther{};
        else if constexpr (std::is_same_v<E, ev::TrackPublished>)
          return s::TrackPublished{};
        else if constexpr (std::is_same_v<E, ev::TrackSubscribed>)
          return subscribed(std::move(e));
        else if constexpr (std::is_same_v<E, ev::TrackUnsubscribed>)
          return s::TrackUnsubscribed{e.publication.sid()};
        else if constexpr (std::is_same_v<E, ev::TrackUnpublished>)
          return s::TrackUnpublished{e.publication.sid()};
        else if constexpr (std::is_same_v<E, ev::TrackSubscriptionFailed>)
          return s::TrackSubscriptionFailed{};
        else if constexpr (std::is_same_v<E, ev::TrackMuted>)
          return s::TrackMuted{};
        else if constexpr (std::is_same_v<E, ev::TrackUnmuted>)
          return s::TrackUnmuted{};
        else if constexpr (std::is_same_v<E, ev::RoomMetadataChanged>)
          return s::RoomMetadataChanged{e.metadata};
        else if constexpr (std::is_same_v<E, ev::ParticipantMetadataChanged>)
          return s::ParticipantMetadataChanged{};
        else if constexpr (std::is_same_v<E, ev::ParticipantNameChanged>)
          return s::ParticipantNameChanged{};
        else if constexpr (std::is_same_v<E, ev::ParticipantAttributesChanged>)
          return s::ParticipantAttributesChanged{};
        else if constexpr (std::is_same_v<E, ev::ParticipantPermissionsChanged>)
          return s::ParticipantPermissionsChanged{std::holds_alternative<lk::LocalParticipant>(e.participant)};
        else if constexpr (std::is_same_v<E, ev::ActiveSpeakersChanged>) {
          s::ActiveSpeakersChanged speakers;
          for (const auto& speaker : e.speakers) speakers.identities.push_back(lk::identity_of(speaker));
          return speakers;
        } else if constexpr (std::is_same_v<E, ev::ConnectionQualityChanged>)
          return s::ConnectionQualityChanged{};
        else if constexpr (std::is_same_v<E, ev::DataReceived>) {
          // The server stamps the sender of every packet a participant sent;
          // an empty stamp means the server itself.
          std::optional<std::string> sender;
          if (!e.sender_identity.empty()) sender = std::move(e.sender_identity);
          return s::DataReceived{std::move(e.payload), std::move(e.topic), std::move(sender)};
        } else if constexpr (std::is_same_v<E, ev::Reconnecting>)
          return s::Reconnecting{};
        else if constexpr (std::is_same_v<E, ev::Reconnected>)
          return s::Reconnected{};
        else if constexpr (std::is_same_v<E, ev::Disconnected>)
          return s::Disconnected{e.reason};
        else if constexpr (std::is_same_v<E, ev::ConnectionStateChanged>)
          return s::ConnectionStateChanged{};
        else
          return s::OtherEvent{};
      },
      std::move(event));
}

// Leaves width and height unset: they are known only from the source, and Session::local_track
// fills them in before the track is published.
lk::TrackPublishOptions publish_options_of(const s::PublishOptions& options) {
  lk::TrackPublishOptions converted;
  // Converted by number, so the values on both sides have to agree; renumbering one enum would
  // publish a camera under another source without a compile error.
  converted.source = static_cast<lk::TrackSource>(options.source);
  if (options.video_encoding)
    converted.video_encoding = lk::VideoEncoding{options.video_encoding->max_bitrate, options.video_encoding->max_framerate};
  converted.audio_max_bitrate = options.audio_max_bitrate;
  converted.simulcast = options.simulcast;
  for (const auto& layer : options.simulcast_layers)
    converted.simulcast_layers.push_back(
        {layer.width, layer.height, lk::VideoEncoding{layer.cap.max_bitrate, layer.cap.max_framerate}});
  converted.dtx = options.dtx;
  converted.red = options.red;
  converted.video_codec = video_codec_of(options.video_codec);
  // Otherwise the field keeps the default of the client's options. The client takes a plain number
  // here, hence the cast from the engine's enum.
  if (options.maintain_framerate)
    converted.degradation_preference = static_cast<std::int32_t>(engine::DegradationPreference::MaintainFramerate);
  return converted;
}

// The computer's audio as the LiveKit client opened it. A menu counts the
// devices and then reads them by position: the count takes one listing of
// the client's and the positions are read from it, so that a menu costs one
// listing however many devices there are. The built-in effects have no
// operation of the client's and go to the engine's device controller.
class LivekitPlatformAudio final : public PlatformAudio {
 public:
  explicit LivekitPlatformAudio(lk::PlatformAudio audio) : audio_(std::move(audio)) {}

  std::int16_t device_count(Direction direction) const override {
    // Listed before the lock is taken, so a slow listing doesn't hold up a thread that reads by
    // position. One listing holds both directions: counting speakers also renews the microphones.
    auto listed = audio_.devices();
    std::lock_guard lock(listed_mutex_);
    listed_ = std::move(listed);
    return static_cast<std::int16_t>(of(*listed_, direction).size());
  }
  std::optional<Device> device_at(Direction direction, std::uint16_t index) const override {
    std::unique_lock lock(listed_mutex_);
    // Empty only until the first listing. The lock is let go while the client lists; another
    // thread may store its own listing meanwhile, which this one then replaces. Either way listed_
    // is filled before it is read below.
    if (!listed_) {
      lock.unlock();
      auto listed = audio_.devices();
      lock.lock();
      listed_ = std::move(listed);
    }
    const auto& devices = of(*listed_, direction);
    // After a count of 3, positions 0 to 2 give devices and 3 gives none. A device unplugged since
    // the count is still returned, because a filled listing is renewed only by the next count.
    if (index >= devices.size()) return std::nullopt;
    // Copied out while the lock is held; the next listing frees the strings that devices refers
    // to.
    return Device{devices[index].id, devices[index].name};
  }

  std::expected<void, std::string> select_playout_device(const std::string& id) override {
    if (audio_.choose_speaker(id)) return {};
    return std::unexpected(std::string("That speaker couldn't be chosen."));
  }
  std::expected<void, std::string> select_recording_device(const std::string& id) override {
    if (audio_.choose_microphone(id)) return {};
    return std::unexpected(std::string("That microphone couldn't be chosen."));
  }
  bool effect_available(Effect effect) const override {
    // Asked for anew in each call instead of being kept, so the answer comes from the media
    // factory's present controller.
    const auto devices = controller();
    switch (effect) {
      case Effect::NoiseSuppression:
        return devices.builtin_ns_available();
      case Effect::EchoCancellation:
        return devices.builtin_aec_available();
      case Effect::GainControl:
        return devices.builtin_agc_available();
    }
    return false;
  }
  bool enable_effect(Effect effect, bool on) override {
    const auto devices = controller();
    switch (effect) {
      case Effect::NoiseSuppression:
        return devices.enable_builtin_ns(on);
      case Effect::EchoCancellation:
        return devices.enable_builtin_aec(on);
      case Effect::GainControl:
        return devices.enable_builtin_agc(on);
    }
    return false;
  }

  std::shared_ptr<void> watch_sound_system(std::function<void(bool available)> handler) override {
    return audio_.watch_sound_server(std::move(handler));
  }

  // Not part of PlatformAudio, which is why the session holds this class itself and not the
  // interface: publishing the microphone needs it.
  lk::LocalAudioTrack microphone_track(std::string name) const { return audio_.microphone_track(std::move(name)); }

 private:
  static rtc::AudioDeviceController controller() { return lk::media_factory()->audio_device_controller(); }
  // The result points into the given listing, so for listed_ it is valid only under listed_mutex_.
  static const std::vector<lk::PlatformAudio::Device>& of(const lk::PlatformAudio::Devices& devices,
                                                          Direction direction) {
    return direction == Direction::Playout ? devices.speakers : devices.microphones;
  }

  lk::PlatformAudio audio_;
  // The listing of the last count, read by position.
  mutable std::mutex listed_mutex_;
  mutable std::optional<lk::PlatformAudio::Devices> listed_;  // guarded by listed_mutex_
};

// Stands between the client's SIDs and those the call knows. The call keeps the SID it got from
// publish; requests coming in are translated by published() and events going out by call_sid(), so
// while a track is in published_, a new SID after a rejoin does not reach the call. audio_ is null
// when the computer's audio couldn't be opened.
class Session final : public s::Session {
 public:
  Session(lk::Connection connection, std::shared_ptr<LivekitPlatformAudio> audio)
      : session_(std::move(connection.session)), events_(std::move(connection.events)), audio_(std::move(audio)) {}

  // The order of the tests matters: a local withdrawal or mute needs published_ to find its SID,
  // which the free function convert can't see, so both are handled before it. No event means that
  // the client's stream has ended.
  s::Task<std::optional<s::Event>> next_event() override {
    auto event = co_await events_.next();
    if (!event) co_return std::nullopt;
    if (auto* withdrawn = std::get_if<ev::LocalTrackUnpublished>(&*event)) {
      // Looked up before the erase, or the entry that gives the name would be gone. For a track
      // published as SID A and renamed to B by a rejoin, this gives A. It also comes before the
      // lock, since call_sid takes the same non-recursive mutex.
      std::string sid = call_sid(withdrawn->publication);
      std::lock_guard lock(published_mutex_);
      published_.erase(sid);
      co_return s::LocalTrackUnpublished{std::move(sid)};
    }
    if (auto muted = local_mute(*event)) co_return *muted;
    co_return convert(std::move(*event));
  }
  std::string metadata() const override { return session_.metadata(); }
  ParticipantView local_participant() const override {
    const auto local = session_.local_participant();
    ParticipantView view{.identity = local.identity(),
                         .name = text::peer_text(local.name()),
                         .attributes = shown_attributes(local.attributes()),
                         .quality = quality_of(local.connection_quality())};
    // SIDs go through call_sid so that they match what publish returned. The names are the ones
    // the call gave its tracks and are not treated as peer text; video, width and height stay at
    // their defaults.
    for (const auto& publication : local.track_publications())
      view.publications.push_back({.sid = call_sid(publication),
                                   .name = publication.name(),
                                   .source = source_of(publication.source()),
                                   .muted = publication.muted()});
    return view;
  }
  std::vector<std::shared_ptr<s::RemoteParticipant>> remote_participants() const override {
    std::vector<std::shared_ptr<s::RemoteParticipant>> participants;
    for (auto& participant : session_.remote_participants())
      participants.push_back(std::make_shared<Participant>(std::move(participant)));
    return participants;
  }

  s::Task<std::expected<s::LocalPublication, std::string>> publish(s::LocalTrack track, std::string name,
                                                                   s::PublishOptions options) override {
    auto converted = publish_options_of(options);
    // Has to run before the options are moved into publish_track, because it writes the video size
    // into converted. A failure here ends the publish before the track is offered to the session.
    auto local = local_track(std::move(track), std::move(name), converted);
    if (!local) co_return std::unexpected(std::move(local.error()));
    auto publishing = session_.publish_track(std::move(*local), std::move(converted));
    auto published = co_await std::move(publishing);
    if (!published) co_return std::unexpected(published.error().display_text());
    const std::string sid = published->sid();
    {
      std::lock_guard lock(published_mutex_);
      published_.insert_or_assign(sid, *published);
    }
    co_return s::LocalPublication{sid};
  }
  void set_muted(const std::string& sid, bool muted) override {
    // A copy, so the lock is not held while the client mutes. A SID that was withdrawn or never
    // published finds nothing, and the request has no effect.
    const auto publication = published(sid);
    if (!publication) return;
    if (muted)
      publication->mute();
    else
      publication->unmute();
  }
  s::Task<void> unpublish(std::string sid) override {
    auto publication = published(sid);
    {
      std::lock_guard lock(published_mutex_);
      // Erased before the wait, so a set_muted during the withdrawal finds nothing to act on. The
      // copy taken above keeps the publication for the SID lookup below; next_event erasing the
      // same SID again later does nothing.
      published_.erase(sid);
    }
    // The client's SID now: a full rejoin publishes the track again under a
    // new one. Named before the await (GCC 12 destroys temporaries of a
    // co_await expression twice).
    std::string current = publication ? publication->sid() : std::move(sid);
    // Published as A and now known to the client as B, the track is withdrawn as B; a SID not in
    // the map is passed on unchanged. The outcome is dropped, so the caller isn't told of a
    // failure.
    auto unpublishing = session_.unpublish_track(std::move(current));
    (void)co_await std::move(unpublishing);
  }
  s::Task<void> publish_data(s::DataPacket packet) override {
    // Built before the await: GCC 12 destroys a braced temporary of a
    // co_await expression twice.
    lk::DataPacketOut out{.payload = std::move(packet.payload),
                          .topic = std::move(packet.topic),
                          .reliable = packet.reliable,
                          .destination_identities = std::move(packet.destinations)};
    auto sending = session_.publish_data(std::move(out));
    (void)co_await std::move(sending);
  }
  s::Task<void> close() override { co_await session_.close(); }

 private:
  // The client's track for what the call publishes; the options learn the
  // size a video source announces.
  std::expected<lk::LocalTrack, std::string> local_track(s::LocalTrack track, std::string name,
                                                          lk::TrackPublishOptions& options) const {
    // The microphone brings no source of its own: its track comes from the platform audio. Without
    // that the join still stands and only this publish fails.
    if (std::holds_alternative<s::MicrophoneTrack>(track)) {
      if (!audio_) return std::unexpected(std::string("This computer's audio couldn't be opened."));
      return audio_->microphone_track(std::move(name));
    }
    if (auto* video = std::get_if<s::VideoTrack>(&track)) {
      // Turns the call's source into the engine's. An empty result becomes an error text for the
      // user, and no track is made.
      auto source = native_video_source(*video->source);
      if (!source) return std::unexpected(std::string("That picture can't be sent."));
      // Read once, at publishing; a later change of the source's size doesn't reach these options.
      const auto size = source->video_resolution();
      options.width = size.width;
      options.height = size.height;
      return lk::create_video_track(std::move(name), *source);
    }
    // What is left is sound, by the order of the tests above; std::get throws for anything else.
    auto source = native_audio_source(*std::get<s::SoundTrack>(track).source);
    if (!source) return std::unexpected(std::string("That sound can't be sent."));
    // The audio track gets an id made fresh for each publish, while create_video_track is given
    // only the name.
    return lk::LocalAudioTrack(std::move(name), lk::media_factory()->create_audio_track(lk::new_track_cid(), *source));
  }

  // A mute or unmute of one of the user's own tracks.
  std::optional<s::LocalTrackMuted> local_mute(const lk::SessionEvent& event) const {
    // Gives none for a remote track, which sends the event on to convert.
    const auto of = [this](const lk::TrackPublication& publication, bool muted) -> std::optional<s::LocalTrackMuted> {
      const auto* local = std::get_if<lk::LocalTrackPublication>(&publication);
      if (!local) return std::nullopt;
      return s::LocalTrackMuted{call_sid(*local), muted};
    };
    if (const auto* muted = std::get_if<ev::TrackMuted>(&event)) return of(muted->publication, true);
    if (const auto* unmuted = std::get_if<ev::TrackUnmuted>(&event)) return of(unmuted->publication, false);
    return std::nullopt;
  }
  // The SID the call knows `publication` by.
  std::string call_sid(const lk::LocalTrackPublication& publication) const {
    // Takes the lock itself, so no caller may hold it. Compares whole publications and not SIDs,
    // because the client's SID may have changed since publish; a linear search is enough for the
    // user's few tracks.
    std::lock_guard lock(published_mutex_);
    for (const auto& [sid, known] : published_)
      if (known == publication) return sid;
    // Not in the map: the event came before publish stored the track, or after unpublish erased
    // it. The client's own SID is the only name left.
    return publication.sid();
  }
  std::optional<lk::LocalTrackPublication> published(const std::string& sid) const {
    std::lock_guard lock(published_mutex_);
    const auto found = published_.find(sid);
    if (found == published_.end()) return std::nullopt;
    // Returned by value: an entry referred to in the map could be erased by another thread once
    // the lock is gone.
    return found->second;
  }

  lk::Session session_;
  lk::EventStream events_;
  const std::shared_ptr<LivekitPlatformAudio> audio_;
  // The user's publications by the SID the call was given, which stays its
  // name for the call when a full rejoin gives the track a new one.
  mutable std::mutex published_mutex_;
  std::map<std::string, lk::LocalTrackPublication> published_;
};

// The order of use is open_platform_audio, then connect: connect hands over whatever audio_ holds
// at that moment, null if nothing was opened. The client keeps no session.
class Client final : public s::Client {
 public:
  std::shared_ptr<PlatformAudio> open_platform_audio() override {
    auto opened = lk::PlatformAudio::open();
    if (!opened) return nullptr;
    audio_ = std::make_shared<LivekitPlatformAudio>(std::move(*opened));
    return audio_;
  }

  s::Task<std::expected<std::shared_ptr<s::Session>, std::string>> connect(std::string url, std::string token,
                                                                           s::ConnectOptions options) override {
    lk::ConnectOptions lk_options;
    // These four come from the caller; anything else in the client's options keeps its default.
    lk_options.auto_subscribe = options.auto_subscribe;
    lk_options.adaptive_stream = options.adaptive_stream;
    lk_options.dynacast = options.dynacast;
    lk_options.join_attempts = options.join_attempts;
    auto connecting = lk::connect(std::move(url), std::move(token), std::move(lk_options));
    auto connected = co_await std::move(connecting);
    // The client's text for the error is kept; join_with puts it in brackets into its own
    // sentence.
    if (!connected) co_return std::unexpected(connected.error().display_text());
    co_return std::make_shared<Session>(std::move(*connected), audio_);
  }

 private:
  std::shared_ptr<LivekitPlatformAudio> audio_;
};

}  // namespace

// A new client on each call, so two joins do not share an audio_.
std::shared_ptr<session::Client> livekit_client() { return std::make_shared<Client>(); }

}  // namespace kest::call
