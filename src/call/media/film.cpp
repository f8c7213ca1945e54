/*
 * Opens a film file and plays it with decoder processes that are started afresh for each run:
 * pausing ends them, and seeking is a stop, a new position and, if the film was playing, a new
 * play. clock_ holds a stored position and the moment playing resumed, so the position comes from
 * elapsed time and not from decoded frames. decoders_ and clock_ have a mutex each, taken one
 * after the other and never nested. ended_ is shared with the picture reader and is cleared only
 * by seek.
 */
#include "call/media/film.hpp"

#include <algorithm>

#include "call/media/film_readers.hpp"
#include "call/media/film_tools.hpp"
#include "call/media/media_thread.hpp"
#include "core/text/utf8.hpp"

namespace kest::call {

namespace film {

std::string title_of(const std::filesystem::path& path) {
  if (!path.has_filename()) return "A video";
  std::u32string title = text::decode_utf8_lossy(path.filename().stem().string());
  // The cut counts decoded code points, so it can't split a character's UTF-8 bytes as a cut of
  // the encoded text could.
  if (title.size() > 120) title.resize(120);
  return text::encode_utf8(title);
}

}  // namespace film

std::expected<std::shared_ptr<Film>, std::string> Film::open(std::shared_ptr<MediaHost> host,
                                                             const std::filesystem::path& path) {
  auto probe = film::probe(path);
  if (!probe) return std::unexpected(std::move(probe.error()));
  const auto fitted = film::output_size(*probe);
  if (!fitted) return std::unexpected(std::string(no_picture_text));
  const OutputSize size = *fitted;

  // The probe and the size check come first, so a refused file leaves nothing in the mixer. From
  // here on the destructor takes the mixer source out again.
  std::shared_ptr<Film> film(new Film());
  film->host_ = std::move(host);
  film->playout_ = std::make_shared<FilmPlayout>();
  film->mixer_ssrc_ = next_mixer_ssrc();
  film->host_->add_mixer_source(std::make_shared<FilmMixerSource>(film->playout_, film->mixer_ssrc_));
  film->host_->ensure_mixer_playout();
  film->title_ = film::title_of(path);
  film->path_ = path;
  film->frame_rate_ = probe->frame_rate;
  film->length_ = probe->length;
  film->source_width_ = probe->width;
  film->source_height_ = probe->height;
  film->has_sound_ = probe->has_sound;
  film->width_ = size.width;
  film->height_ = size.height;
  film->video_source_ = film->host_->video_source(size.width, size.height, true);
  film->audio_source_ = film->host_->audio_source(FilmPlayout::rate, 2, sound_queue_ms);
  film->preview_ = film->host_->preview_feed();
  film->created_ = std::chrono::steady_clock::now();
  return film;
}

Film::~Film() {
  stop_decoders();
  if (host_) host_->remove_mixer_source(mixer_ssrc_);
  if (playout_) playout_->clear();
}

std::expected<void, std::string> Film::play() {
  if (ended()) {
    // Since ended() is true, seek finds nothing to restart and doesn't call play in turn. It also
    // empties decoders_, still filled by the finished run; left in place, they would make the test
    // below return without starting.
    if (auto moved = seek(0); !moved) return moved;
  }
  {
    std::lock_guard lock(decoders_mutex_);
    if (decoders_) return {};
  }
  double start = 0;
  {
    std::lock_guard lock(clock_mutex_);
    start = clock_.position;
  }
  // Kept local until everything runs: a failure in the sound half then stops the picture half
  // already started, and decoders_ never holds a partial set.
  Decoders started{.stop = std::make_shared<std::atomic<bool>>(false)};
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    started.stop->store(true);
    for (auto& process : started.processes) process->kill();
    return std::unexpected(std::move(text));
  };

  auto picture = film::spawn_decoder(path_, start, film::picture_arguments({width_, height_}, frame_rate_));
  if (!picture) return fail(std::move(picture.error()));
  started.processes.push_back(std::make_shared<film::DecoderProcess>(std::move(picture->process)));
  auto picture_thread = start_media_thread(
      "kest-film-picture",
      [reader = std::make_shared<film::PictureReader>(
           film::PictureReader{created_, video_source_, preview_, started.stop, ended_, std::move(picture->output),
                               started.processes.back(), width_, height_})] {
        film::read_pictures(std::move(*reader));
      });
  if (!picture_thread) return fail(std::move(picture_thread.error()));

  if (has_sound_) {
    auto sound = film::spawn_decoder(path_, start, film::sound_arguments());
    if (!sound) return fail(std::move(sound.error()));
    started.processes.push_back(std::make_shared<film::DecoderProcess>(std::move(sound->process)));
    auto sound_thread = start_media_thread(
        "kest-film-sound",
        [reader = std::make_shared<film::SoundReader>(film::SoundReader{
             playout_, host_, started.stop, std::move(sound->output), started.processes.back(), audio_source_})] {
          film::read_sound(std::move(*reader));
        });
    if (!sound_thread) return fail(std::move(sound_thread.error()));
  }

  {
    std::lock_guard lock(clock_mutex_);
    // The clock starts after the decoders, so the time spent starting them isn't counted as
    // played.
    clock_.resumed_at = std::chrono::steady_clock::now();
  }
  std::lock_guard lock(decoders_mutex_);
  decoders_ = std::move(started);
  return {};
}

void Film::stop_decoders() {
  std::optional<Decoders> running;
  {
    std::lock_guard lock(decoders_mutex_);
    running.swap(decoders_);
  }
  if (!running) return;
  running->stop->store(true);
  for (auto& process : running->processes) process->kill();
  // Read before resumed_at is cleared, and outside the lock because position() takes clock_mutex_
  // itself. A stored 10 s, resumed 5 s ago, gives 15 s.
  const double reached = position();
  {
    std::lock_guard lock(clock_mutex_);
    clock_.position = reached;
    clock_.resumed_at.reset();
  }
  playout_->clear();
  audio_source_->clear_buffer();
}

std::expected<void, std::string> Film::seek(double seconds) {
  bool restart = false;
  {
    std::lock_guard lock(decoders_mutex_);
    // Asked before stop_decoders, which empties decoders_.
    restart = decoders_.has_value() && !ended();
  }
  stop_decoders();
  ended_->store(false);
  double target = std::max(seconds, 0.0);
  // A length of 0 sets no upper bound. With 90 s, seek(120) goes to 90 and seek(-5) to 0.
  if (length_ > 0) target = std::min(target, length_);
  {
    std::lock_guard lock(clock_mutex_);
    clock_.position = target;
  }
  return restart ? play() : std::expected<void, std::string>{};
}

double Film::position_of(const Clock& clock, double length) {
  double seconds = clock.position;
  if (clock.resumed_at) {
    const auto elapsed = std::chrono::steady_clock::now() - *clock.resumed_at;
    if (elapsed.count() > 0) seconds += std::chrono::duration<double>(elapsed).count();
  }
  return length > 0 ? std::min(seconds, length) : seconds;
}

double Film::position() const {
  std::lock_guard lock(clock_mutex_);
  return position_of(clock_, length_);
}

bool Film::playing() const {
  std::lock_guard lock(decoders_mutex_);
  // decoders_ stays filled after the film runs out, until a stop or seek, so its presence alone
  // doesn't mean playing.
  return decoders_.has_value() && !ended();
}

}  // namespace kest::call
