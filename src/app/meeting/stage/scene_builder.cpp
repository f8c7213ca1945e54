/*
 * Turns the meeting state into one immediate drawing description of the stage. Each build starts
 * from a fresh stage layout, whose participant pointers lead into `state.participants`, and copies
 * names, pictures and times out of the state, so the layout must be used before that list changes.
 * Tiles are filled for each kind of layout, while the share and theater parts are added only for
 * their own kinds. The same layout function also decides which videos and shares are requested
 * from the call. Times are computed from the `now` passed in, so everything in one scene agrees on
 * the moment.
 */
#include "app/meeting/stage/scene_builder.hpp"

#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/film_texts.hpp"
#include "app/meeting/stage/screen_texts.hpp"
#include "app/meeting/stage/theater_motion.hpp"
#include "app/meeting/stage/tile_look.hpp"
#include "call/media/film.hpp"

namespace kest::meeting {
namespace {

// A participant without `video` keeps a null picture and no feed, even if an old image is still
// stored under the ":cam" key. `rect` comes from the layout and is also needed here for its
// height, which goes into the choice of badge.
TileScene tile_scene(const MeetingState& state, const MeetingParticipant& p, const Rect& rect) {
  TileScene tile;
  tile.rect = QRectF(rect.x, rect.y, rect.width, rect.height);
  tile.key = QString::fromStdString(p.identity);
  if (p.video) {
    tile.picture = video_by_key(state, p.identity + ":cam");
    tile.feed = p.video;
  }
  tile.name = QString::fromStdString(p.name);
  tile.label = QString::fromStdString(tile_label(p.name, role_of(state.meta, p.identity), p.is_me));
  tile.chip = tile_chip_shown(state.choices.show_names, p.mic_on);
  tile.mic_off = !p.mic_on;
  tile.speaking = p.speaking;
  tile.hand = !p.hand.empty();
  // A missing reaction is passed on as a null emoji pointer, so `tile_badge` can still decide from
  // the feedback alone. Without a badge the scene's badge fields keep their defaults.
  const auto reaction = state.reactions.find(p.identity);
  if (const auto badge =
          tile_badge(reaction == state.reactions.end() ? nullptr : &reaction->second.emoji, p.feedback, rect.height)) {
    tile.badge = QString::fromStdString(badge->text);
    tile.badge_size = badge->size;
  }
  return tile;
}

// Has two exits: the sharer's own bar reads the film object of the call directly, and everyone
// else's is worked out from what the sharer announced. The first exit leaves title, status and
// quality at their defaults.
FilmBarScene film_bar_scene(const MeetingState& state, const MeetingParticipant& sharer, Instant now) {
  FilmBarScene bar;
  bar.volume = state.volume;
  // Clamped while still 64 bits wide, because narrowing first would wrap a huge rate into a
  // believable one: with a 32-bit unsigned, 4294967320 would turn into 24.
  const unsigned fps = static_cast<unsigned>(std::min<std::uint64_t>(state.film_fps, 1'000'000));
  std::optional<call::FilmView> film;
  // The call's film belongs to this user, so it is asked for only when this user is the sharer. A
  // call without a film falls through to the viewer's bar.
  if (state.call && sharer.is_me) film = state.call->film();
  if (film && film->film) {
    const call::Film& playing = *film->film;
    const double position = playing.position();
    bar.local = true;
    // A film that has ended doesn't get the pause icon, even if it still reports itself as
    // playing.
    bar.pause_icon = playing.playing() && !playing.ended();
    bar.times = true;
    // Only the clock text is held at zero or above; `film_progress` below receives the position as
    // it is.
    bar.position = QString::fromStdString(film_clock_text(std::max(position, 0.0)));
    bar.length = QString::fromStdString(film_length_text(playing.length()));
    bar.progress = film_progress(position, playing.length());
    bar.info = QString::fromStdString(local_stream_info(playing.height(), fps));
    return bar;
  }
  bar.title = QString::fromStdString(viewer_title(sharer.film_title, sharer.name));
  const auto announced = state.film_states.find(sharer.identity);
  // Both a title and an announced state are required, so a state entry left under this identity
  // shows no times once the sharer has no film title.
  if (sharer.film_title && announced != state.film_states.end()) {
    const FilmState& s = announced->second;
    const AnnouncedFilm film_state{s.received_at, s.at, s.length, s.playing, s.ended};
    // The announcement is a snapshot, so its arrival time goes along with `now` and the shown
    // position can be worked out without a new message.
    const double position = viewer_position(film_state, now);
    bar.times = true;
    bar.position = QString::fromStdString(film_clock_text(std::max(position, 0.0)));
    bar.length = QString::fromStdString(film_length_text(s.length));
    bar.progress = film_progress(position, s.length);
    if (const auto status = viewer_status(film_state)) bar.status = QString::fromStdString(*status);
  }
  bar.info = QString::fromStdString(viewer_stream_info(sharer.share_size.height, fps));
  // Stays empty without a call, which lets `quality_label` tell "no call" from a real quality
  // value.
  std::optional<unsigned> quality;
  if (state.call) quality = static_cast<unsigned>(state.call->quality());
  bar.quality = QString::fromStdString(quality_label(quality));
  return bar;
}

// A theater without a sharer is a normal case: the picture stays null and there is no film bar,
// while topic, particles and banner are still filled in.
TheaterScene theater_scene(const MeetingState& state, const StageLayout<MeetingParticipant>& layout, Instant now) {
  TheaterScene theater;
  theater.geometry = layout.theater;
  theater.sharer = layout.sharer != nullptr;
  if (layout.sharer) {
    theater.picture = video_by_key(state, layout.sharer->identity + ":screen");
    theater.feed = layout.sharer->screen;
    theater.film_bar = film_bar_scene(state, *layout.sharer, now);
  }
  theater.topic = QString::fromStdString(state.meta.topic);
  theater.leads = is_host_role(role_of(state.meta, state.identity));
  const float width = layout.theater.area.width, area = layout.theater.area.height;
  theater.particles.reserve(state.particles.size());
  for (const ReactionParticle& particle : state.particles) {
    // Particles without a placement at this moment are left out of the scene but stay in the
    // state, so the reserved size is an upper bound.
    const auto placed = place_particle({particle.x, particle.size, particle.drift, particle.life, particle.delay},
                                       seconds_since(particle.started, now), width, area);
    if (placed)
      theater.particles.push_back(
          {QString::fromStdString(particle.emoji), placed->left, placed->top, particle.size, placed->opacity});
  }
  // The banner's top depends on the time since it was shown, so two scenes built at different
  // moments may differ in nothing else.
  if (state.banner) {
    theater.banner = BannerScene{
        QString::fromStdString(state.banner->banner.label), QString::fromStdString(state.banner->banner.name),
        QString::fromStdString(state.banner->banner.emoji), banner_top(seconds_since(state.banner->shown_at, now))};
  }
  return theater;
}

}  // namespace

// The explicit span is needed: template deduction doesn't convert a vector, and it selects the
// template overload instead of this function. The pointers returned lead into
// `state.participants`.
std::vector<const MeetingParticipant*> visible_participants(const MeetingState& state) {
  return visible_participants(std::span<const MeetingParticipant>(state.participants), state.hide_self,
                              state.hide_non_video);
}

// Searches the full list, so the large tile may go to someone the hide choices removed from the
// visible ones.
const MeetingParticipant* featured_participant(const MeetingState& state) {
  return featured_participant(std::span<const MeetingParticipant>(state.participants), spotlight(state.meta.state),
                              state.active_speaker);
}

// Must be given the same size for painting and for subscribing, since the page and the number of
// tiles that fit follow from it. Presenters are looked up among the visible participants and only
// in theater mode; otherwise that list is empty.
StageLayout<MeetingParticipant> stage_layout(const MeetingState& state, float width, float height) {
  const StageChoices choices{width,        height, pref_flag(state.meta, "theater"), state.speaker_view,
                             state.choices.gallery_size, state.gallery_page};
  const auto visible = visible_participants(state);
  std::vector<const MeetingParticipant*> presenters;
  if (choices.theater) presenters = theater_presenters(visible, state.meta);
  return lay_out_stage(choices, std::span<const MeetingParticipant>(state.participants), visible,
                       featured_participant(state), presenters);
}

// The returned copy keeps the stored image's `cacheKey`, by which `scene_changes` later recognizes
// an unchanged picture.
QImage video_by_key(const MeetingState& state, const std::string& key) {
  const auto found = state.feeds.find(key);
  return found == state.feeds.end() ? QImage() : found->second.image;
}

StageScene stage_scene(const MeetingState& state, float width, float height, Instant now) {
  const StageLayout<MeetingParticipant> layout = stage_layout(state, width, height);
  StageScene scene;
  scene.width = width;
  scene.height = height;
  scene.kind = layout.kind;
  scene.pages = layout.pages;
  scene.tiles.reserve(layout.tiles.size());
  for (const auto& tile : layout.tiles) scene.tiles.push_back(tile_scene(state, *tile.participant, tile.rect));
  // Relies on `lay_out_stage` setting `sharer` whenever it chooses the Share kind; the theater, in
  // contrast, allows for none.
  if (layout.kind == StageKind::Share) {
    scene.share = ShareScene{layout.screen, video_by_key(state, layout.sharer->identity + ":screen"),
                             QString::fromStdString(layout.sharer->name + " is sharing"), layout.sharer->screen};
  }
  if (layout.kind == StageKind::Theater) scene.theater = theater_scene(state, layout, now);
  for (const Notice& notice : state.notices) scene.notices.push_back(QString::fromStdString(notice.text));
  if (state.host_ask) {
    const AskTexts ask = ask_texts(*state.host_ask);
    scene.ask_message = QString::fromStdString(ask.message);
    scene.ask_button = QString::fromStdString(ask.button);
  }
  return scene;
}

// Does nothing before there is a call. Both requests are derived from a single layout, so they
// describe the same page and the same sharer.
void update_subscriptions(MeetingView& view, float width, float height) {
  const MeetingState& state = view.state();
  if (!state.call) return;
  const StageLayout<MeetingParticipant> layout = stage_layout(state, width, height);
  state.call->request_videos(video_plan(layout));
  state.call->request_shares(share_plan(layout));
}

}  // namespace kest::meeting
