// The frame timer: new pictures into drawable images, the theater's
// particles and banner, and once a whole second the expiry of notices and
// reactions, the shared film's picture rate and the user's film state.
#include <limits>

#include "app/meeting/meeting_view.hpp"
#include "call/video_feed.hpp"

namespace kest::meeting {
namespace {

using namespace std::chrono_literals;

// About 30 ticks a second in an ordinary meeting and about 60 in a theater, where particles and
// the banner move between pictures.
constexpr auto tick_period = 33ms;
constexpr auto theater_tick_period = 16ms;
constexpr auto banner_time = std::chrono::duration<double>(2.9);

// An image over the picture's own bytes, which it keeps alive: nothing is
// copied. None when the picture is shorter than its size says.
std::optional<QImage> image_of(std::shared_ptr<const call::Picture> picture) {
  // Widened to 64 bits before multiplying: in 32 bits, 65536 by 65536 by 4 would wrap to 0 and
  // pass the size test below.
  const std::uint64_t bytes = std::uint64_t{picture->width} * picture->height * 4;
  // The upper limits keep the casts to int below from overflowing; an empty side is refused too,
  // so no image without pixels is built.
  if (picture->width == 0 || picture->height == 0 || bytes > picture->bgra.size() ||
      picture->width > std::numeric_limits<int>::max() / 4 || picture->height > std::numeric_limits<int>::max())
    return std::nullopt;
  // The image needs an owner for the bytes it points to. This heap-held pointer is that owner, and
  // the cleanup function deletes it once the last QImage sharing the buffer is gone.
  auto* keep = new std::shared_ptr<const call::Picture>(picture);
  // B,G,R,A bytes are a little-endian 0xAARRGGBB word; alpha is always 255.
  return QImage(picture->bgra.data(), static_cast<int>(picture->width), static_cast<int>(picture->height),
                static_cast<qsizetype>(picture->width) * 4, QImage::Format_RGB32,
                [](void* held) { delete static_cast<std::shared_ptr<const call::Picture>*>(held); }, keep);
}

}  // namespace

// A one-shot timer that arms itself again: each tick hands the next one the time of the last whole
// second, and frame_tick's answer as its speed.
void MeetingView::run_frame_timer(Instant last_second, bool fast) {
  services_.clock->after(fast ? theater_tick_period : tick_period, this, [this, last_second]() mutable {
    const Instant now = services_.clock->now();
    const bool whole_second = now - last_second >= 1s;
    // Set to now, not moved on by one second, so a long stall is followed by one whole-second tick
    // and not by a burst of them.
    if (whole_second) last_second = now;
    // The argument is evaluated first, so the tick's work is finished before the next wait starts
    // and ticks can't overlap.
    run_frame_timer(last_second, frame_tick(whole_second));
  });
}

bool MeetingView::frame_tick(bool whole_second) {
  const bool theater = pref_flag(state_.meta, "theater");
  bool changed = refresh_feeds();
  if (theater) {
    const Instant now = services_.clock->now();
    // A particle's life starts after its delay: with a delay of 0.5 and a life of 2 it goes 2.5
    // seconds after it started.
    std::erase_if(state_.particles, [&](const ReactionParticle& particle) {
      return std::chrono::duration<float>(now - particle.started).count() >= particle.delay + particle.life;
    });
    // Clearing comes before the refill, so the next queued banner takes over in the same tick. Its
    // time starts when it is shown, so waiting in the queue costs it nothing.
    if (state_.banner && now - state_.banner->shown_at > banner_time) state_.banner.reset();
    if (!state_.banner && !state_.banner_queue.empty()) {
      state_.banner = ShownBanner{std::move(state_.banner_queue.front()), now};
      state_.banner_queue.pop_front();
    }
  }
  if (whole_second) {
    prune_expired();
    if (theater) {
      const auto shared = std::find_if(state_.participants.begin(), state_.participants.end(),
                                       [](const MeetingParticipant& p) { return p.screen != nullptr; });
      const std::uint64_t count = shared == state_.participants.end() ? 0 : shared->screen->count();
      // Pictures since the last whole second: 1000 seen and 1024 now gives 24. A lower count, as
      // from another feed, gives 0 instead of wrapping, and the next second counts from there.
      state_.film_fps = count >= state_.film_frames_seen ? count - state_.film_frames_seen : 0;
      state_.film_frames_seen = count;
      publish_film_state();
    }
  }
  // Particles and the banner move without any new picture, so while they show, each tick must
  // redraw.
  if (whole_second || changed || (theater && (!state_.particles.empty() || state_.banner))) notify();
  return theater;
}

// Lists the sources that should be on screen, takes a new image where a source's count has moved,
// then drops images whose source is gone. Returns whether anything changed.
bool MeetingView::refresh_feeds() {
  std::vector<std::pair<std::string, const call::VideoFeed*>> wanted;
  const bool before_call =
      std::holds_alternative<phase::PreJoin>(state_.phase) || std::holds_alternative<phase::Joining>(state_.phase);
  if (before_call && state_.camera) wanted.emplace_back("preview", state_.preview.get());
  for (const MeetingParticipant& participant : state_.participants) {
    if (participant.video) wanted.emplace_back(participant.identity + ":cam", participant.video.get());
    if (participant.screen) wanted.emplace_back(participant.identity + ":screen", participant.screen.get());
  }
  bool changed = false;
  for (const auto& [key, source] : wanted) {
    // Read before the picture: if a newer one lands in between, the stored count is behind and the
    // next tick fetches again. The other order could miss it.
    const std::uint64_t count = source->count();
    const auto held = state_.feeds.find(key);
    if (held != state_.feeds.end() && held->second.count == count) continue;
    auto picture = source->picture();
    // The count isn't stored here, so the old image stays and the next tick tries again.
    if (!picture) continue;
    auto image = image_of(std::move(picture));
    if (!image) continue;
    state_.feeds[key] = Feed{std::move(*image), count};
    changed = true;
  }
  // Uses |= so the removal runs in any case and a change found above isn't lost.
  changed |= std::erase_if(state_.feeds, [&](const auto& entry) {
               return std::none_of(wanted.begin(), wanted.end(),
                                   [&](const auto& source) { return source.first == entry.first; });
             }) > 0;
  return changed;
}

void MeetingView::prune_expired() {
  std::erase_if(state_.notices, [&](const Notice& notice) {
    return !notice.lasting && expired(notice.raised_at, services_.clock->now(), notice_life);
  });
  std::erase_if(state_.reactions, [&](const auto& entry) {
    return expired(entry.second.at, services_.clock->now(), reaction_life);
  });
}

// Keeps one state per sender, the newest replacing the last; a value that can't be read leaves the
// earlier one standing.
void MeetingView::apply_film_state(const std::string& sender, const api::Json& value) {
  if (auto film = read_film_state(value, services_.clock->now())) state_.film_states[sender] = *film;
}

}  // namespace kest::meeting
