#pragma once
// Everything inside a meeting window, phase by phase: the lobby and end card,
// the pre-join screen, or the call's three bands (the top bar in the window
// bar, the stage beside the side panel, the control bar), with the open menu
// over every phase; and the call's Alt shortcuts. Redrawn when the view
// changes, at most once per event-loop turn: the stage gets a new scene each
// time, the other parts are rebuilt only when what they show has changed.
// UI thread only.

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

class QKeyEvent;

#include "app/meeting/stage/film_actions.hpp"

namespace kest::chrome {
class WindowBar;
}

namespace kest::meeting {

class MeetingView;
class StageWidget;

// The control bar, side panel and menus of the meeting controls, asked for
// on each redraw of the call (the menus in every phase). A part may hand back
// the widget it gave last time; a new one replaces it, and the screen owns
// whatever it was given.
struct FrameParts {
  std::function<QWidget*(float inner_radius)> toolbar;       // 72 px high
  std::function<QWidget*()> side_panel;                      // 340 px wide; null when closed
  std::function<QWidget*(float width, float height)> menus;  // null when no menu is open
};

class MeetingScreen : public QWidget {
  Q_OBJECT
 public:
  // Installs the stage's hooks in `view` (video plan, film state).
  explicit MeetingScreen(MeetingView& view, QWidget* parent = nullptr);
  ~MeetingScreen() override;

  void set_parts(FrameParts parts);
  void set_film_services(FilmServices services) { film_services_ = std::move(services); }
  const FilmServices& film_services() const { return film_services_; }
  StageWidget* stage() const { return stage_; }
  // Draws the view now instead of at the next turn (tests, screenshots).
  void redraw_now();

 protected:
  // Sees the key presses of every widget of this window before they arrive:
  // the Alt shortcuts work whatever has the focus, a text input too.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Shown { None, Lobby, Prejoin, Call };
  void request_redraw();
  void redraw();
  void clear_content();
  void show_lobby();
  void show_prejoin();
  void show_call();
  void update_top_bar();
  void place_part(QPointer<QWidget>& slot, QWidget* part, int layout_index);
  void place_menus();
  void plan_videos();
  void focus_if_unfocused();
  // Runs the Alt shortcut of `event`, if it is one; true when it ran.
  bool run_shortcut(const QKeyEvent& event);

  MeetingView& view_;
  // The view may go first when the window deletes its children.
  QPointer<MeetingView> view_alive_;
  FrameParts parts_;
  FilmServices film_services_ = FilmServices::system();
  Shown shown_ = Shown::None;
  QString signature_;  // of what the lobby or pre-join screen shows
  QString top_bar_signature_;
  bool redraw_queued_ = false;
  QWidget* content_ = nullptr;
  chrome::WindowBar* bar_ = nullptr;
  QWidget* top_bar_ = nullptr;
  StageWidget* stage_ = nullptr;
  QWidget* body_ = nullptr;
  QPointer<QWidget> toolbar_;
  QPointer<QWidget> side_panel_;
  QPointer<QWidget> menus_;
  QWidget* preview_card_ = nullptr;
  QSize planned_stage_size_;
};

}  // namespace kest::meeting
