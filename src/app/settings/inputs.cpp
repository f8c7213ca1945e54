/*
 * Creates the settings page's line edits and turns what happens in them into calls of one handler,
 * each with the input's group and the kind of event. Every input gets its own event filter object,
 * which watches keys and focus and listens for text changes. The widgets belong to the owner
 * widget, the filters to their inputs, and the returned struct only points at the widgets, so it
 * must not be used to reach them once the owner is gone.
 */
#include "app/settings/inputs.hpp"

#include <limits>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/ui/input.hpp"

namespace kest::settings {
namespace {

// Turns a line edit's key and focus events into the page's input events.
// Qt's editingFinished is not used: it fires on Enter and on leaving alike,
// and again on leaving after Enter, which the groups must tell apart.
class InputEvents : public QObject {
 public:
  // The input becomes the parent of this object, so Qt deletes the filter along with the input and
  // nobody has to keep a pointer to it.
  InputEvents(QLineEdit* input, InputGroup group, InputHandler handler)
      : QObject(input), group_(group), handler_(std::move(handler)) {
    input->installEventFilter(this);
    // textChanged also fires when code sets the text, unlike textEdited, so filling a box from the
    // program reports Changed just as typing does.
    QObject::connect(input, &QLineEdit::textChanged, this, [this] { handler_(group_, InputEvent::Changed); });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          // Returning true stops the key here: the line edit never sees it, so it emits neither
          // returnPressed nor editingFinished for Enter, and the key does not travel on to a
          // parent widget. Key_Return is the main key, Key_Enter the one on the keypad.
          handler_(group_, InputEvent::Enter);
          return true;
        }
        break;
      }
      // Focus events are only reported and then passed on, since the line edit needs them itself
      // to show and hide its caret.
      case QEvent::FocusIn: handler_(group_, InputEvent::FocusGained); break;
      case QEvent::FocusOut: handler_(group_, InputEvent::FocusLost); break;
      default: break;
    }
    return false;
  }

 private:
  InputGroup group_;
  InputHandler handler_;
};

}  // namespace

// The array size is fixed at 15, but a shorter list would still compile and leave null pointers at
// the end, so a new input needs a new entry here as well as a larger size.
std::array<QLineEdit*, 15> all_inputs(const SettingsInputs& i) {
  return {i.name,          i.timezone_filter, i.current_password,  i.new_password, i.worker_minutes,
          i.max_participants, i.new_user_name, i.new_user_email,  i.new_user_password, i.reset_password,
          i.mail_host,     i.mail_port,       i.mail_from,         i.mail_username, i.mail_password};
}

// The unique_ptr frees only the struct of pointers; the line edits are freed by whichever widget
// is their parent at the time.
std::unique_ptr<SettingsInputs> make_inputs(QWidget* owner, InputHandler handler) {
  auto inputs = std::make_unique<SettingsInputs>();
  auto make = [&](const char* id, const QString& placeholder, bool masked, InputGroup group) {
    QLineEdit* input = ui::new_input(placeholder, {}, masked);
    input->setObjectName(id);
    // Qt cuts text at 32767 characters by default; nothing typed or pasted
    // may be lost.
    input->setMaxLength(std::numeric_limits<int>::max());
    // The explicit hide keeps the box from appearing when the owner is shown; whoever places it in
    // a layout has to show it again.
    input->setParent(owner);
    input->hide();
    // Not a leak: the new object is a child of the input. It keeps its own copy of the handler, so
    // the handler passed in here need not outlive this call.
    new InputEvents(input, group, handler);
    return input;
  };
  using enum InputGroup;
  inputs->name = make("name", "Your name", false, Name);
  inputs->timezone_filter = make("timezone_filter", "Find a timezone", false, TimezoneFilter);
  inputs->current_password = make("current_password", {}, true, Password);
  inputs->new_password = make("new_password", {}, true, Password);
  inputs->worker_minutes = make("worker_minutes", {}, false, Limits);
  inputs->max_participants = make("max_participants", {}, false, Limits);
  inputs->new_user_name = make("new_user_name", "Name", false, NewUser);
  inputs->new_user_email = make("new_user_email", "someone@example.com", false, NewUser);
  inputs->new_user_password = make("new_user_password", "Password", false, NewUser);
  inputs->reset_password = make("reset_password", "New password", true, UserPassword);
  inputs->mail_host = make("mail_host", "smtp.example.com", false, Mail);
  inputs->mail_port = make("mail_port", "587", false, Mail);
  inputs->mail_from = make("mail_from", "Kest <kest@example.com>", false, Mail);
  inputs->mail_username = make("mail_username", {}, false, Mail);
  inputs->mail_password = make("mail_password", {}, true, Mail);
  return inputs;
}

}  // namespace kest::settings
