#pragma once
// The dialog that creates a scheduled meeting or theater, or one with no set
// time, on the signed-in server. Shown in the shell's modal slot; tells the
// shell through `schedule_event` that the meeting was saved or that it was
// closed. UI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/portal/login.hpp"
#include "app/portal/schedule_form.hpp"
#include "app/portal/services.hpp"
#include "app/ui/view.hpp"

class QLineEdit;

namespace kest::schedule_dialog {

// 0 after the new meeting was saved, 1 when the dialog was closed.
enum class ScheduleDialogEvent : std::uint8_t { Saved = 0, Closed = 1 };

class ScheduleDialog : public ui::View {
  Q_OBJECT
 public:
  ScheduleDialog(portal::Login login, bool theater, QWidget* parent = nullptr);
  ~ScheduleDialog() override;

  const portal::Login& login() const { return login_; }
  bool theater() const { return flags_.theater; }
  bool anytime() const { return flags_.anytime; }
  bool lobby() const { return flags_.lobby; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }

  // The listeners of the form's switches, Save and close buttons.
  void toggle_theater();
  void toggle_anytime();
  void toggle_lobby();
  // Checks the form and, when it passes, sends it; does nothing while a
  // save runs.
  void save();
  void close_dialog();

 signals:
  void schedule_event(kest::schedule_dialog::ScheduleDialogEvent event);

 protected:
  void render() override;

 private:
  enum Input { Topic, Date, Time, Minutes, Passcode };
  portal::ScheduleTexts texts() const;

  portal::Login login_;
  portal::Services services_;
  std::optional<std::string> error_;
  portal::ScheduleFlags flags_;
  bool busy_ = false;
  // The five inputs, kept across renders with their texts and focus.
  std::array<ui::ViewHandle<QLineEdit>, 5> inputs_;
  QWidget* frame_ = nullptr;
};

}  // namespace kest::schedule_dialog
