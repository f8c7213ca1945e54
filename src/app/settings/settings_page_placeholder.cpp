/*
 * Lays out a window bar over a body with a short notice and a Back button, whose click emits the
 * Close event. With a Login, construction also starts a request for the settings document, and its
 * answer fills the account that the root view reads.
 */
#include "app/settings/settings_page_placeholder.hpp"

#include <QVBoxLayout>

#include "app/chrome/window_bar.hpp"
#include "app/ui/placeholder_page.hpp"
#include "app/ui/builders.hpp"
#include "core/rt/runtime.hpp"

namespace kest::settings {

SettingsPage::SettingsPage(std::optional<portal::Login> login, QWidget* parent)
    : QWidget(parent), login_(std::move(login)) {
  setObjectName("settings-page");
  const auto palette = palette::Palette::global();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new chrome::WindowBar;
  bar->setFixedHeight(46);
  layout->addWidget(bar);
  auto* body = ui::placeholder_body(palette, "Settings", "Settings are not available yet.");
  body->set_padding(24, 24);
  auto* back = ui::secondary_button(palette, "settings-back", "Back");
  connect(back, &ui::Box::clicked, this, &SettingsPage::close_page);
  body->add(back, Qt::AlignLeft);
  body->box_layout()->addStretch(1);
  layout->addWidget(body, 1);
  reload();
}

void SettingsPage::reload() {
  if (!login_) return;
  auto request = [](api::ApiClient client) -> rt::asio::awaitable<std::expected<api::Settings, api::ApiError>> {
    co_return co_await client.settings();
  };
  // Only a successful answer touches the account, so a failed load leaves the earlier value in
  // place. No event is emitted here; a reader sees the account on its next look.
  rt::io(request(login_->client), this, [this](std::expected<api::Settings, api::ApiError> answer) {
    if (answer) account_ = std::move(answer->account);
  });
}

void SettingsPage::close_page() { emit settings_event(SettingsEvent::Close); }

}  // namespace kest::settings
