/*
 * Turns clicks and typed text of the account settings into changes of the page's state and
 * requests to the server. A handler sets what the page should show, hands the request to the page
 * with a callback for the answer, and notifies the page where something changed at once. The
 * callbacks work on the page they are given, not on a captured one. The zone helpers are pure text
 * functions.
 */
#include "app/settings/account_edits.hpp"

#include <QLineEdit>

#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/input.hpp"

namespace kest::settings {

QString timezone_query(const QString& filter) {
  // Trimming comes first, or outer spaces would turn into underscores: " New York " becomes
  // "new_york", which is found in "America/New_York".
  return filter.trimmed().toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

std::vector<std::string> matching_zones(const std::vector<std::string>& zones, const QString& query) {
  std::vector<std::string> found;
  for (const std::string& zone : zones) {
    if (found.size() == timezone_rows_max) break;
    // Only the zone is lower-cased here, so `query` must already have come through timezone_query.
    if (query.isEmpty() || QString::fromStdString(zone).toLower().contains(query)) found.push_back(zone);
  }
  return found;
}

QString zone_display(const std::string& zone) {
  return QString::fromStdString(zone).replace(QLatin1Char('_'), QLatin1Char(' '));
}

void toggle_timezone_list(SettingsPage& page, bool was_open) {
  if (was_open) {
    page.set_open_choice(std::nullopt);
  } else {
    page.set_open_choice(QStringLiteral("timezone"));
    // Typing filters at once; the filter keeps what was typed last time.
    page.focus_after_render(page.inputs().timezone_filter);
  }
  page.notify();
}

void choose_timezone(SettingsPage& page, const std::string& zone) {
  page.set_open_choice(std::nullopt);
  // Shown at once, whether or not the server has answered.
  if (auto& document = page.document_copy()) document->account.timezone = zone;
  page.submit_latest("/settings", api::Json{{"timezone", zone}}, [](SettingsPage& target, const api::Json&) {
    target.set_status(QStringLiteral("Timezone saved."));
  });
  page.notify();
}

void new_host_key(SettingsPage& page) {
  page.submit_once("/account/host-key", api::Json::object(), [](SettingsPage& target, const api::Json& answer) {
    if (answer.is_object()) {
      const auto key = answer.find("host_key");
      auto& document = target.document_copy();
      // The key is replaced only by an answer of the expected shape; otherwise the document keeps
      // the one it has.
      if (key != answer.end() && key->is_string() && document) document->account.host_key = key->get<std::string>();
    }
    target.set_status(QStringLiteral("A new host key is ready."));
  });
}

void remove_avatar(SettingsPage& page) {
  page.submit_once("/account/avatar/delete", api::Json::object(),
                   [](SettingsPage& target, const api::Json&) { target.reload(); });
}

void change_password(SettingsPage& page) {
  SettingsInputs& boxes = page.inputs();
  // Sent exactly as typed: spaces may belong to a password. Trimmed only to
  // tell an empty box.
  const std::string current = boxes.current_password->text().toStdString();
  const std::string fresh = boxes.new_password->text().toStdString();
  // A blank box ends the attempt before anything is cleared, so the text in the other box stays.
  if (ui::input_text(boxes.current_password).isEmpty() || ui::input_text(boxes.new_password).isEmpty()) {
    page.set_error(QStringLiteral("Enter your current password and a new one."));
    page.notify();
    return;
  }
  // The typed passwords leave the form whatever the outcome.
  boxes.current_password->clear();
  // Both texts were copied above, so clearing the boxes doesn't touch what is sent.
  boxes.new_password->clear();
  api::Json body = api::Json::object();
  body["current"] = current;
  body["new"] = fresh;
  page.submit_latest("/account/password", std::move(body), [](SettingsPage& target, const api::Json&) {
    target.set_status(QStringLiteral("Password updated. Your other sign-ins have ended."));
  });
  page.notify();
}

}  // namespace kest::settings
