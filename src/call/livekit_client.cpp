// The call engine's session roles played by the LiveKit client: events
// mapped one for one, participants and publications read as views.

#include "call/livekit_client.hpp"

#include "livekit/session.hpp"

namespace kest::call {

namespace {

namespace lk = livekit;
namespace ev = livekit::event;
namespace s = session;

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

PublicationView view_of(const lk::RemoteTrackPublication& publication) {
  return {.sid = publication.sid(),
          .name = publication.name(),
          .source = source_of(publication.source()),
          .muted = publication.muted()};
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
                         .name = participant_.name(),
                         .attributes = participant_.attributes(),
                         .quality = quality_of(participant_.connection_quality())};
    for (const auto& publication : participant_.track_publications()) view.publications.push_back(view_of(publication));
    return view;
  }
  std::vector<std::shared_ptr<s::RemotePublication>> publications() const override {
    std::vector<std::shared_ptr<s::RemotePublication>> publications;
    for (auto& publication : participant_.track_publications())
      publications.push_back(std::make_shared<Publication>(std::move(publication)));
    return publications;
  }

 private:
  lk::RemoteParticipant participant_;
};

// PLACEHOLDER until the LiveKit client hands received tracks over: a
// subscription reads as one that failed, so nothing is read from it.
s::Event subscribed(ev::TrackSubscribed) { return s::TrackSubscriptionFailed{}; }

s::Event convert(lk::SessionEvent event) {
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
        else if constexpr (std::is_same_v<E, ev::LocalTrackUnpublished>)
          return s::LocalTrackUnpublished{};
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

class Session final : public s::Session {
 public:
  explicit Session(lk::Connection connection)
      : session_(std::move(connection.session)), events_(std::move(connection.events)) {}

  s::Task<std::optional<s::Event>> next_event() override {
    auto event = co_await events_.next();
    if (!event) co_return std::nullopt;
    co_return convert(std::move(*event));
  }
  std::string metadata() const override { return session_.metadata(); }
  ParticipantView local_participant() const override {
    const auto local = session_.local_participant();
    return {.identity = local.identity(),
            .name = local.name(),
            .attributes = local.attributes(),
            .quality = quality_of(local.connection_quality())};
  }
  std::vector<std::shared_ptr<s::RemoteParticipant>> remote_participants() const override {
    std::vector<std::shared_ptr<s::RemoteParticipant>> participants;
    for (auto& participant : session_.remote_participants())
      participants.push_back(std::make_shared<Participant>(std::move(participant)));
    return participants;
  }

  // PLACEHOLDER until the LiveKit client publishes media: a publish fails
  // with a text, muting, unpublishing and data do nothing.
  s::Task<std::expected<s::LocalPublication, std::string>> publish(s::LocalTrack, std::string,
                                                                   s::PublishOptions) override {
    co_return std::unexpected(std::string("this build can't publish media yet"));
  }
  void set_muted(const std::string&, bool) override {}
  s::Task<void> unpublish(std::string) override { co_return; }
  s::Task<void> publish_data(s::DataPacket) override { co_return; }

  s::Task<void> close() override { co_await session_.close(); }

 private:
  lk::Session session_;
  lk::EventStream events_;
};

class Client final : public s::Client {
 public:
  // PLACEHOLDER until the LiveKit client opens the computer's audio: the call
  // goes without, as when the audio can't be opened.
  std::shared_ptr<PlatformAudio> open_platform_audio() override { return nullptr; }

  s::Task<std::expected<std::shared_ptr<s::Session>, std::string>> connect(std::string url, std::string token,
                                                                           s::ConnectOptions options) override {
    lk::ConnectOptions lk_options;
    lk_options.auto_subscribe = options.auto_subscribe;
    lk_options.adaptive_stream = options.adaptive_stream;
    lk_options.dynacast = options.dynacast;
    lk_options.join_attempts = options.join_attempts;
    auto connecting = lk::connect(std::move(url), std::move(token), std::move(lk_options));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(connected.error().display_text());
    co_return std::make_shared<Session>(std::move(*connected));
  }
};

}  // namespace

std::shared_ptr<session::Client> livekit_client() { return std::make_shared<Client>(); }

}  // namespace kest::call
