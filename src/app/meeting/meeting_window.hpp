#pragma once
// The window of one meeting: frameless with the program's window bar, its
// root the meeting view's screen. One window per (server, meeting code):
// opening a meeting whose window is open brings that window forward. UI
// thread only.

#include <QWidget>

#include "app/meeting/meeting_target.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/meeting_screen.hpp"

namespace kest::meeting {

struct MeetingWindowOptions {
  static constexpr int width = 1280;
  static constexpr int height = 800;
  static constexpr int min_width = 640;
  static constexpr int min_height = 440;
};

class MeetingControls;

class MeetingWindow : public QWidget {
  Q_OBJECT
 public:
  MeetingWindow(MeetingTarget target, MeetingServices services);
  ~MeetingWindow() override;

  MeetingView& view() { return *view_; }
  // The controls hand their bar, side panel and menus to this screen.
  MeetingScreen& screen() { return *screen_; }
  const MeetingTarget& target() const { return view_->state().target; }

 protected:
  // Hangs up (never ending the meeting for all), then lets the window close.
  void closeEvent(QCloseEvent* event) override;

 private:
  MeetingView* view_;
  MeetingControls* controls_;
  MeetingScreen* screen_;  // reads the view: goes before it
};

// Opens the meeting window for `target` with the installed services, or
// brings forward the one already open for the same server and code.
void open_meeting_window(MeetingTarget target);

}  // namespace kest::meeting
