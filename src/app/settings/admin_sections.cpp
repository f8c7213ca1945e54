// The General and Security server sections: registration and the server's
// limits, and the sign-in challenge.
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// The web app's Security settings on the signed-in server.
QString security_address(const SettingsPage& page) {
  // Needs a signed-in page, as the login is used unchecked. The view only points into the client's
  // text; trailing slashes are cut from the view, not from the client.
  std::string_view base = page.login()->client.base();
  while (base.ends_with('/')) base.remove_suffix(1);
  // The suffix brings its own slash, so "host", "host/" and "host//" all end up as
  // "host/#settings-security".
  return QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())) + QStringLiteral("/#settings-security");
}

}  // namespace

QWidget* general_section(SettingsPage& page, const Palette& p) {
  const auto& document = page.document();
  // Without the admin part of the settings there is nothing to show; an empty widget, not null,
  // lets the caller place the result like any other section.
  if (!document || !document->admin) return new QWidget;
  const api::AdminSettings admin = *document->admin;
  auto* section = stack(6);
  section->setObjectName("general-section");
  section->add(ui::caption(p, "Sign-up"));
  auto* registration = ui::checkbox(p, "reg-open", "Allow new account registration", admin.registration);
  // The click passes on the state the box was drawn with. It is captured by value because `admin`
  // is a local copy that ends with this function.
  QObject::connect(registration, &ui::Box::clicked, &page,
                   [&page, shown = admin.registration] { page.toggle_registration(shown); });
  section->add(registration);
  section->add(wrapped_hint(p, "When off, only an admin adds accounts, in Users."));
  section->add(spaced_caption(p, "Meetings", 12, 0));
  auto* limits = new ui::Box;
  limits->set_row(14);
  // These boxes belong to the page and are only placed here; no saving is connected in this
  // section.
  SettingsInputs& inputs = page.inputs();
  limits->add(ui::field(p, "People per meeting, at most", inputs.max_participants), {}, 1);
  limits->add(ui::field(p, "Background work every (minutes)", inputs.worker_minutes), {}, 1);
  section->add(limits);
  section->add(wrapped_hint(p,
                            "More than 50 people in one meeting needs a fast machine and network. The background work "
                            "ends meetings everyone has left; 0 minutes pauses it. Saved when you leave a box or press "
                            "Enter."));
  return section;
}

QWidget* security_section(SettingsPage& page, const Palette& p) {
  const auto& document = page.document();
  if (!document || !document->admin) return new QWidget;
  const api::Turnstile turnstile = document->admin->turnstile;
  // Keys set through the environment get their own state text and no button to turn them off.
  const bool from_environment = turnstile.source == "environment";
  auto* section = stack(10);
  section->setObjectName("security-section");
  section->add(ui::caption(p, "Cloudflare Turnstile"));
  section->add(wrapped_hint(p,
                            "Adds a Cloudflare challenge to the sign-in and sign-up pages, which stops most automated "
                            "password guessing and sign-up spam. The app signs in without it; the sign-in throttle "
                            "still applies."));
  // The environment is tested first, so its sentence is shown whether the challenge is on or off;
  // the on/off flag reaches the state row separately.
  const char* state_text = from_environment
                               ? "From the TURNSTILE_SITE_KEY and TURNSTILE_SECRET_KEY environment variables."
                           : turnstile.on ? "Sign-in and sign-up show a challenge."
                                          : "Sign-in and sign-up have no challenge.";
  section->add(state_row(p, turnstile.on, "ts-state", state_text));
  // Depends on the site key and not on the challenge being on, so keys that are kept while it is
  // off are still listed. The secret's ending is added only when there is one; a hint without a
  // site key shows nothing.
  if (!turnstile.site_key.empty()) {
    QString line = QStringLiteral("Site key ") + QString::fromStdString(turnstile.site_key);
    if (!turnstile.secret_hint.empty()) {
      line += QStringLiteral(" · secret ends in ") + QString::fromStdString(turnstile.secret_hint);
    }
    auto* key_line = new ui::Label(line);
    key_line->setObjectName("ts-keys");
    QFont font = key_line->font();
    ui::set_font_px(font, 13.5);
    key_line->setFont(font);
    section->add(key_line);
  }
  auto* buttons = new ui::Box;
  buttons->set_row(10);
  auto* website = ui::secondary_button(
      p, "ts-website", turnstile.on ? "Change the keys on the website" : "Turn on, on the website");
  // The address is put together at the click, from the login the page has at that moment.
  QObject::connect(website, &ui::Box::clicked, &page, [&page] { page.open_url(security_address(page)); });
  buttons->add(website);
  // Both conditions are needed: on with stored keys offers the button, on through the environment
  // or already off does not.
  if (turnstile.on && !from_environment) {
    auto* off = ui::secondary_button(p, "ts-off", "Turn off");
    QObject::connect(off, &ui::Box::clicked, &page, [&page] { page.disable_turnstile(); });
    buttons->add(off);
  }
  buttons->box_layout()->addStretch(1);
  section->add(buttons);
  section->add(wrapped_hint(p,
                            "Turning it on proves the keys work with a challenge only a browser can show, so that one "
                            "step is done on the website: the button opens its Security section."));
  return section;
}

}  // namespace kest::settings
