#include <algorithm>

#include "app/meeting/participants.hpp"
#include "call/call.hpp"
#include "call/media/film.hpp"

namespace kest::meeting {
namespace {

std::uint8_t signal_of(call::ConnectionQuality quality) {
  switch (quality) {
    case call::ConnectionQuality::Excellent: return 3;
    case call::ConnectionQuality::Good: return 2;
    case call::ConnectionQuality::Poor: return 1;
    case call::ConnectionQuality::Lost: return 0;
  }
  return 0;
}

bool speaks(const std::vector<std::string>& speakers, const std::string& identity) {
  return std::find(speakers.begin(), speakers.end(), identity) != speakers.end();
}

MeetingParticipant person(const call::ParticipantView& view, const std::vector<std::string>& speakers) {
  const ParticipantAttributes attributes = read_participant_attributes(view.attributes);
  MeetingParticipant participant;
  participant.identity = view.identity;
  participant.name = view.name;
  participant.role = attributes.role;
  participant.hand = attributes.hand;
  participant.feedback = attributes.feedback;
  participant.avatar = attributes.avatar;
  participant.user = attributes.user;
  participant.speaking = speaks(speakers, view.identity);
  participant.signal = signal_of(view.quality);
  return participant;
}

void read_publications(const call::Call& call, const call::ParticipantView& view, MeetingParticipant& participant) {
  constexpr std::string_view film_prefix = "film:";
  for (const call::PublicationView& publication : view.publications) {
    switch (publication.source) {
      case call::TrackSource::Camera:
        participant.camera = !publication.muted;
        participant.video = participant.camera ? call.video_feed(publication.sid) : nullptr;
        break;
      case call::TrackSource::Microphone: participant.mic_on = !publication.muted; break;
      case call::TrackSource::ScreenShare:
        participant.sharing = true;
        participant.screen = call.video_feed(publication.sid);
        participant.share_size = {publication.width, publication.height};
        participant.film_title.reset();
        if (publication.name.starts_with(film_prefix)) {
          const std::string title = publication.name.substr(film_prefix.size());
          participant.film_title = title.empty() ? std::string("A video") : title;
        }
        break;
      default: break;
    }
  }
}

}  // namespace

std::vector<MeetingParticipant> snapshot_participants(const call::Call& call) {
  const std::vector<std::string> speakers = call.speakers();
  std::vector<MeetingParticipant> people;

  MeetingParticipant& me = people.emplace_back(person(call.local_participant(), speakers));
  me.is_me = true;
  me.joined_ms = 0;
  const auto microphone = call.microphone();
  me.mic_on = microphone && !microphone->muted;
  if (const auto camera = call.camera(); camera && !camera->track.muted) {
    me.camera = true;
    me.video = call.preview();
  }
  if (const auto film = call.film()) {
    me.sharing = true;
    me.screen = film->picture;
    if (film->film) {
      me.film_title = film->film->title();
      me.share_size = {film->film->width(), film->film->height()};
    }
  }

  for (const call::ParticipantView& view : call.remote_participants()) {
    MeetingParticipant& other = people.emplace_back(person(view, speakers));
    other.joined_ms = view.joined_at_ms;
    read_publications(call, view, other);
  }
  std::stable_sort(people.begin() + 1, people.end(),
                   [](const MeetingParticipant& a, const MeetingParticipant& b) { return a.joined_ms < b.joined_ms; });
  return people;
}

}  // namespace kest::meeting
