/*
 * Shows a plain signed-in page: a window bar, a line of text about the login, and buttons that
 * emit events to the shell. The state-changing operations set members and call render(), which
 * discards the child widgets and builds them anew. reload() only counts and load_avatar() only
 * keeps the address; the sign-out is the one request sent.
 */
#include "app/portal/portal_placeholder.hpp"

#include <QVBoxLayout>

#include "app/chrome/window_bar.hpp"
#include "app/ui/placeholder_page.hpp"
#include "app/ui/builders.hpp"
#include "core/rt/runtime.hpp"

namespace kest::portal {

Portal::Portal(Login login, QWidget* parent) : QWidget(parent), login_(std::move(login)) {
  setObjectName("portal");
  render();
}

void Portal::reload() {
  ++reload_count_;
  render();
}

void Portal::sign_out() {
  auto request = [](api::ApiClient client) -> rt::asio::awaitable<void> {
    co_await client.sign_out();  // the answer, success or error, is dropped
  };
  // The client is a parameter, so the coroutine's frame holds its own copy and can outlive both
  // this call and the portal; a capture would die with the local lambda.
  rt::spawn(request(login_.client));
  emit portal_event(portal_event::SignedOut{login_.client.base()});
}

void Portal::load_avatar(const std::string& address) {
  avatar_address_ = address;
  render();
}

void Portal::take_account(std::string name, std::string email, std::string avatar) {
  // The address is compared before it is overwritten below.
  if (avatar != login_.user.avatar) load_avatar(avatar);
  login_.user.name = std::move(name);
  login_.user.email = std::move(email);
  login_.user.avatar = std::move(avatar);
  render();
}

void Portal::render() {
  const auto palette = palette::Palette::global();
  // Direct children only: deeper widgets are deleted by their parents, so a recursive list would
  // delete them twice.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // A widget holds one layout at a time; the old one must go before the new one can be installed.
  delete layout();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new chrome::WindowBar;
  bar->setFixedHeight(46);
  layout->addWidget(bar);

  QString detail = QString::fromStdString("Signed in to " + login_.server_name + " as " + login_.user.name + " (" +
                                          login_.user.email + ").");
  if (reload_count_ > 0) detail += QString(" Lists reloaded %1 times.").arg(reload_count_);
  if (avatar_address_) detail += " Avatar: " + QString::fromStdString(*avatar_address_);
  auto* body = ui::placeholder_body(palette, "Portal", detail);
  body->set_padding(24, 24);
  auto add_action = [&](const QString& id, const QString& label, auto action) {
    auto* row = ui::secondary_button(palette, id, label);
    connect(row, &ui::Box::clicked, this, action);
    body->add(row, Qt::AlignLeft);
  };
  add_action("tile-join", "Join", [this] { emit portal_event(portal_event::Join{}); });
  add_action("tile-schedule", "Schedule", [this] { emit portal_event(portal_event::Schedule{login_}); });
  add_action("schedule-theater", "Schedule a theater",
             [this] { emit portal_event(portal_event::ScheduleTheater{login_}); });
  add_action("account-settings", "Settings", [this] { emit portal_event(portal_event::OpenSettings{login_}); });
  add_action("account-sign-out", "Sign out", [this] { sign_out(); });
  body->box_layout()->addStretch(1);
  layout->addWidget(body, 1);
}

}  // namespace kest::portal
