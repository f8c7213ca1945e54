#pragma once
// PLACEHOLDER drawing of the meeting window until the stage and the control
// bar take its place: it shows the view's state plainly (the phase and its
// texts, the pre-join form, the people, the chat and the notices) with the
// few controls needed to use it. UI thread only.

#include "app/meeting/meeting_view.hpp"
#include "app/ui/view.hpp"

namespace kest::meeting {

class PlainMeetingScreen : public ui::View {
  Q_OBJECT
 public:
  explicit PlainMeetingScreen(MeetingView& view, QWidget* parent = nullptr);
  ~PlainMeetingScreen() override;

 protected:
  void render() override;

 private:
  QWidget* body();
  QWidget* prejoin();
  QWidget* in_call();
  QWidget* notices();

  MeetingView& view_;
  QWidget* tree_ = nullptr;
};

}  // namespace kest::meeting
