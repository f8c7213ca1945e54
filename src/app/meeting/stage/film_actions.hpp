#pragma once
// The presenter's film: starting one from a file chooser, the film bar's
// play, back, stop and mute, and the "film" state message sent to everyone.
// UI thread; the film start, stop and each message run on the I/O runtime.

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace kest::meeting {

class MeetingView;

// What a film start needs from outside; tests replace it.
struct FilmServices {
  // Both player programs answer "-version". Blocks: run on the I/O runtime.
  std::function<bool()> player_present;
  // The system's file-open dialog: one existing file, "Play this video" on
  // its confirm button; `done` gets the path, or none when cancelled.
  std::function<void(QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> done)> choose_file;

  static FilmServices system();
};

inline constexpr const char* missing_player_text =
    "This copy of Kest can't play video files: its video player is missing. Install Kest again, or play the file "
    "from Kest in a browser.";

// "marquee-film", "film-other" and the Share menu's "share-film".
void play_film(MeetingView& view, QWidget* parent, const FilmServices& services);
// Sends the film's state to everyone when the user's call plays a film.
void publish_film_state(MeetingView& view);

// The film bar's buttons; play, back and stop do nothing without a call or film.
void film_play(MeetingView& view);
void film_back(MeetingView& view);
void film_stop(MeetingView& view);
// `shown`: the slider's value when the bar was drawn.
void film_mute(MeetingView& view, float shown);

}  // namespace kest::meeting
