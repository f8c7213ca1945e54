#pragma once
// PLACEHOLDER of the meeting window: it stands in for the real window until
// that view is built, and offers only what the root view uses of it: the
// target a meeting window is opened for and `open_meeting_window`.

#include <string>

#include <QWidget>

#include "core/api/api_client.hpp"

namespace kest::meeting {

// What a meeting window is opened for.
struct MeetingTarget {
  std::string code;
  std::string passcode;  // empty when the user brought none
  std::string name;      // the display name to join under
  api::ApiClient client;
};

// The window of one meeting; the placeholder only shows what it was opened for.
class MeetingWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MeetingWindow(MeetingTarget target);
  const MeetingTarget& target() const { return target_; }

 private:
  MeetingTarget target_;
};

// Opens the meeting window for `target`, or brings forward the one already
// open for the same (server base address, meeting code).
void open_meeting_window(MeetingTarget target);

}  // namespace kest::meeting
