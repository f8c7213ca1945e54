/*
 * Shows a fixed card that says joining is not available, with the text and server name it was
 * given. Its only result is the empty one, sent when the frame is closed.
 */
#include "app/portal/join_dialog_placeholder.hpp"

#include <QVBoxLayout>

#include "app/ui/modal.hpp"
#include "app/ui/placeholder_page.hpp"

namespace kest::join_dialog {

JoinDialog::JoinDialog(std::optional<portal::Login> login, std::optional<std::string> initial, QWidget* parent)
    : QWidget(parent), login_(std::move(login)), initial_(std::move(initial)) {
  setObjectName("join-dialog");
  const auto palette = palette::Palette::global();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new modal::Frame(palette, "Join a meeting", 440);
  QString detail = "Joining is not available yet.";
  // Reads the members, since the parameters of the same meaning were moved from in the initializer
  // list.
  if (initial_) detail += " Text: " + QString::fromStdString(*initial_);
  if (login_) detail += " Signed in to " + QString::fromStdString(login_->server_name) + ".";
  frame->add_body(ui::placeholder_body(palette, "Join dialog", detail));
  connect(frame, &modal::Frame::close_requested, this, &JoinDialog::close_dialog);
  layout->addWidget(frame);
}

// The empty optional tells the receiver that no meeting was chosen.
void JoinDialog::close_dialog() { emit result(std::nullopt); }

}  // namespace kest::join_dialog
