/*
 * Builds the list of meeting participants from the call's current state: the user in row 0, then
 * the others by joining time. A refresh first checks whether the remote people and their joining
 * times still match the rows. If so, it writes over the rows in place, and otherwise it sorts
 * again and rebuilds them. Between refreshes row_of_ remembers which row each remote participant
 * has, so it belongs together with the list it was built for.
 */
#include <algorithm>
#include <numeric>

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
  // Reached only by a value outside the four names, which then reads as no signal.
  return 0;
}

bool speaks(const std::vector<std::string>& speakers, const std::string& identity) {
  return std::find(speakers.begin(), speakers.end(), identity) != speakers.end();
}

// Returns a reference, either into the map or to the static empty string, so a missing key needs
// no allocation. The static lives on after the call, which a local string would not.
const std::string& attribute_text(const std::map<std::string, std::string>& attributes, const char* key) {
  static const std::string none;
  const auto found = attributes.find(key);
  return found == attributes.end() ? none : found->second;
}

// Writes the person of `view` over `row`. Each text is assigned over the
// row's own, which keeps its storage: a row that did not change allocates
// nothing.
void fill_person(MeetingParticipant& row, const call::ParticipantView& view,
                 const std::vector<std::string>& speakers) {
  row.identity = view.identity;
  row.name = view.name;
  row.role = attribute_text(view.attributes, "role");
  row.hand = attribute_text(view.attributes, "hand");
  row.feedback = attribute_text(view.attributes, "feedback");
  row.avatar = attribute_text(view.attributes, "avatar");
  // Exactly the text "1" counts; a missing attribute or any other text gives false.
  row.user = attribute_text(view.attributes, "user") == "1";
  row.speaking = speaks(speakers, view.identity);
  row.signal = signal_of(view.quality);
}

// Rows are reused between refreshes, so each field a publication can set is cleared first. Without
// that, someone who stopped sharing would keep the old screen and film title.
void fill_publications(MeetingParticipant& row, const call::Call& call, const call::ParticipantView& view) {
  constexpr std::string_view film_prefix = "film:";
  row.camera = false;
  row.video = nullptr;
  row.mic_on = false;
  row.sharing = false;
  row.screen = nullptr;
  row.share_size = {};
  row.film_title.reset();
  for (const call::PublicationView& publication : view.publications) {
    switch (publication.source) {
      case call::TrackSource::Camera:
        row.camera = !publication.muted;
        // A muted camera gets no picture, so a stale feed is not shown. With several camera
        // publications the last one in the list decides.
        row.video = row.camera ? call.video_feed(publication.sid) : nullptr;
        break;
      case call::TrackSource::Microphone: row.mic_on = !publication.muted; break;
      case call::TrackSource::ScreenShare:
        row.sharing = true;
        row.screen = call.video_feed(publication.sid);
        row.share_size = {publication.width, publication.height};
        // Cleared again for each share, so that a plain screen share listed after a film does not
        // inherit its title.
        row.film_title.reset();
        if (publication.name.starts_with(film_prefix)) {
          // The film's title travels in the publication's name: "film:Holiday" gives "Holiday",
          // and a bare "film:" gives "A video". The view points into that name, so the title is
          // copied into the row.
          const std::string_view title = std::string_view(publication.name).substr(film_prefix.size());
          row.film_title = title.empty() ? std::string("A video") : std::string(title);
        }
        break;
      default: break;
    }
  }
}

void fill_remote(MeetingParticipant& row, const call::Call& call, const call::ParticipantView& view,
                 const std::vector<std::string>& speakers) {
  fill_person(row, view, speakers);
  fill_publications(row, call, view);
  row.is_me = false;
  row.joined_ms = view.joined_at_ms;
}

// The user's row starts from an empty one and takes its media from the call's own microphone,
// camera and film, not from the publication list used for the others.
void fill_me(MeetingParticipant& me, const call::Call& call, const std::vector<std::string>& speakers) {
  me = MeetingParticipant{};
  fill_person(me, call.local_participant(), speakers);
  me.is_me = true;
  // The user is placed in row 0 without sorting, so no joining time is needed here.
  me.joined_ms = 0;
  const auto microphone = call.microphone();
  me.mic_on = microphone && !microphone->muted;
  if (const auto camera = call.camera(); camera && !camera->track.muted) {
    me.camera = true;
    me.video = call.preview();
  }
  // A share can be present without a film object. Then the row shows the picture, but has no film
  // title and keeps the default share size.
  if (const auto film = call.film()) {
    me.sharing = true;
    me.screen = film->picture;
    if (film->film) {
      me.film_title = film->film->title();
      me.share_size = {film->film->width(), film->film->height()};
    }
  }
}

}  // namespace

std::vector<MeetingParticipant> snapshot_participants(const call::Call& call) {
  std::vector<MeetingParticipant> people;
  // The temporary has an empty row map and the list is empty too, so this takes the full rebuild.
  ParticipantRows().refresh(people, call);
  return people;
}

// Entry i of row_of_ is the row of others[i] in `people`. It has to be kept with the same list,
// since the quick path writes through it.
void ParticipantRows::refresh(std::vector<MeetingParticipant>& people, const call::Call& call) {
  const std::vector<std::string> speakers = call.speakers();
  const std::vector<call::ParticipantView> others = call.remote_participants();
  // The same people in the same order as last time: each keeps its row.
  bool same = people.size() == others.size() + 1 && row_of_.size() == others.size();
  // The size checks come first and keep the indexes valid: the map holds rows 1 to others.size(),
  // and `people` has one row more than that. The joining time is compared as well as the identity,
  // because it decides the order.
  for (std::size_t i = 0; same && i < others.size(); ++i) {
    const MeetingParticipant& row = people[row_of_[i]];
    same = row.identity == others[i].identity && row.joined_ms == others[i].joined_at_ms;
  }
  if (same) {
    fill_me(people.front(), call, speakers);
    for (std::size_t i = 0; i < others.size(); ++i) fill_remote(people[row_of_[i]], call, others[i], speakers);
    return;
  }
  // Someone came, left or moved: the user first, then the others by the
  // time they joined (a stable order for equal times).
  std::vector<std::size_t> order(others.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return others[a].joined_at_ms < others[b].joined_at_ms;
  });
  // The map is made anew together with the rows, so the two have the same arrangement at the next
  // refresh.
  people.assign(others.size() + 1, MeetingParticipant{});
  row_of_.assign(others.size(), 0);
  fill_me(people.front(), call, speakers);
  for (std::size_t k = 0; k < order.size(); ++k) {
    // For joining times 30, 10, 20 the order is 1, 2, 0, and the map becomes 3, 1, 2: the first of
    // `others` sits in row 3.
    row_of_[order[k]] = k + 1;
    fill_remote(people[k + 1], call, others[order[k]], speakers);
  }
}

}  // namespace kest::meeting
