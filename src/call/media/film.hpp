#pragma once
// A local video file played into a call: its facts, the video and audio
// sources the call publishes, the two decoder processes and their reader
// threads while it plays, a preview for the presenter's own window and local
// listening through the playout mixer. Play, pause, seek and position are
// called on one thread at a time (the film bar's); the readers run on
// "kest-film-picture" and "kest-film-sound".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call/media/child_process.hpp"
#include "call/media/film_playout.hpp"
#include "call/media/film_readers.hpp"
#include "call/media/media_host.hpp"

namespace kest::call {

class Film {
 public:
  static constexpr std::uint32_t sound_queue_ms = 100;

  // Probes the file and makes the sources; the error text of the probe
  // otherwise. Blocks while ffprobe runs.
  static std::expected<std::shared_ptr<Film>, std::string> open(std::shared_ptr<MediaHost> host,
                                                                const std::filesystem::path& path);
  // Stops the decoders and leaves the playout mixer.
  ~Film();
  Film(const Film&) = delete;
  Film& operator=(const Film&) = delete;

  // Starts the decoders at the stored position (from 0 after the end);
  // nothing when they run already.
  std::expected<void, std::string> play();
  // Pauses: ends the decoders, keeps the position reached.
  void stop_decoders();
  // Moves the position (clamped to 0..length when the length is known),
  // restarting the decoders there when the film was playing.
  std::expected<void, std::string> seek(double seconds);
  double position() const;

  bool playing() const;
  bool ended() const { return ended_->load(); }

  const std::string& title() const { return title_; }
  const std::filesystem::path& path() const { return path_; }
  double frame_rate() const { return frame_rate_; }
  double length() const { return length_; }
  std::uint32_t source_width() const { return source_width_; }
  std::uint32_t source_height() const { return source_height_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool has_sound() const { return has_sound_; }
  std::uint32_t mixer_ssrc() const { return mixer_ssrc_; }
  const std::shared_ptr<VideoSink>& video_source() const { return video_source_; }
  const std::shared_ptr<SoundSink>& audio_source() const { return audio_source_; }
  const std::shared_ptr<PreviewSink>& preview() const { return preview_; }
  // The local-listening volume, clamped to 0..1.
  void set_volume(float volume) { playout_->set_volume(volume); }
  float volume() const { return playout_->volume(); }

 private:
  struct Decoders {
    std::vector<std::shared_ptr<film::DecoderProcess>> processes;  // picture first
    std::shared_ptr<std::atomic<bool>> stop;
  };
  struct Clock {
    double position = 0;
    std::optional<std::chrono::steady_clock::time_point> resumed_at;
  };

  Film() = default;
  static double position_of(const Clock& clock, double length);

  std::shared_ptr<MediaHost> host_;
  std::string title_;
  std::filesystem::path path_;
  std::chrono::steady_clock::time_point created_;
  double frame_rate_ = 30;
  double length_ = 0;
  std::uint32_t source_width_ = 0;
  std::uint32_t source_height_ = 0;
  bool has_sound_ = false;
  std::shared_ptr<VideoSink> video_source_;
  std::shared_ptr<PreviewSink> preview_;
  std::shared_ptr<FilmPlayout> playout_;
  std::uint32_t mixer_ssrc_ = 0;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::shared_ptr<SoundSink> audio_source_;

  mutable std::mutex clock_mutex_;
  Clock clock_;
  mutable std::mutex decoders_mutex_;
  std::optional<Decoders> decoders_;
};

namespace film {
// The file name without its last extension, at most 120 characters, invalid
// bytes replaced; "A video" without a file name.
std::string title_of(const std::filesystem::path& path);
}  // namespace film

}  // namespace kest::call
