#pragma once
// The settings page's fifteen text inputs. They are made once per page and
// outlive every render: the page re-parents them into each new tree, so what
// is typed, the caret and the focus stay. Each input reports Enter, leaving
// the box and changes of its text to one handler with its group. UI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QLineEdit;
class QWidget;

namespace kest::settings {

enum class InputGroup : std::uint8_t { Name, Password, Limits, NewUser, UserPassword, Mail, TimezoneFilter };
enum class InputEvent : std::uint8_t { Changed, Enter, FocusGained, FocusLost };

using InputHandler = std::function<void(InputGroup, InputEvent)>;

struct SettingsInputs {
  QLineEdit* name = nullptr;
  QLineEdit* timezone_filter = nullptr;
  QLineEdit* current_password = nullptr;
  QLineEdit* new_password = nullptr;
  QLineEdit* worker_minutes = nullptr;
  QLineEdit* max_participants = nullptr;
  QLineEdit* new_user_name = nullptr;
  QLineEdit* new_user_email = nullptr;
  QLineEdit* new_user_password = nullptr;
  QLineEdit* reset_password = nullptr;
  QLineEdit* mail_host = nullptr;
  QLineEdit* mail_port = nullptr;
  QLineEdit* mail_from = nullptr;
  QLineEdit* mail_username = nullptr;
  QLineEdit* mail_password = nullptr;
  // Whether the boxes were filled from the settings document (once a page).
  bool seeded = false;
};

// The fifteen inputs in the order they are made.
std::array<QLineEdit*, 15> all_inputs(const SettingsInputs& inputs);

// Makes the fifteen inputs as hidden children of `owner` (which owns them),
// each named after its field, and wires their events to `handler`.
std::unique_ptr<SettingsInputs> make_inputs(QWidget* owner, InputHandler handler);

}  // namespace kest::settings
