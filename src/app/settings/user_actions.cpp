/*
 * Turns presses in the Users section into server requests. Changes are posted through the page's
 * submit functions, while the made password is fetched directly and guarded by the page's claim
 * marks. Adding, toggling and deleting reload the document on success so the list follows the
 * server, and a successful add also asks for a fresh password. Page state is changed before
 * notify, because the next render reads it.
 */
#include "app/settings/user_actions.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/input.hpp"
#include "core/rt/runtime.hpp"

namespace kest::settings {
namespace {

namespace asio = rt::asio;

// The mark begins with "GET ", while sending() looks for "POST " and a path, so this request never
// makes a submit look busy.
constexpr const char* made_password_key = "GET /admin/password";

// The text under `key` of an object answer; none for anything else.
std::optional<std::string> string_member(const api::Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool mail_on(const SettingsPage& page) {
  const auto& document = page.document();
  return document && document->admin && document->admin->mail && document->admin->mail->on;
}

}  // namespace

std::string user_path(std::int64_t id, const char* action) {
  return "/admin/users/" + std::to_string(id) + "/" + action;
}

void add_user(SettingsPage& page) {
  SettingsInputs& boxes = page.inputs();
  api::Json body = api::Json::object();
  body["name"] = ui::input_text(boxes.new_user_name).toStdString();
  body["username"] = ui::input_text(boxes.new_user_email).toStdString();
  // Passwords go exactly as typed.
  body["password"] = boxes.new_user_password->text().toStdString();
  // The Admin tick has no flag of its own: it is the page's one open choice holding "new-admin",
  // so opening another choice list unticks it.
  body["is_admin"] = page.open_choice() == QStringLiteral("new-admin");
  body["temporary"] = page.temporary;
  // The tick can outlast a mail server that was switched off, so the mail state is checked again
  // here.
  body["send_details"] = page.send_details && mail_on(page);
  // A second press while the first is on its way must not empty the boxes.
  if (!page.login() || page.sending("/admin/users")) return;
  // As for a reset: an account is never made with an empty password.
  if (ui::input_text(boxes.new_user_password).isEmpty()) {
    page.set_error(QStringLiteral("Enter a password for them."));
    page.notify();
    return;
  }
  // The body already holds copies of the texts, so clearing cannot change what is sent. The
  // password box keeps its text until a made one replaces it.
  boxes.new_user_name->clear();
  boxes.new_user_email->clear();
  page.submit_once("/admin/users", std::move(body), [](SettingsPage& target, const api::Json& answer) {
    if (const auto warning = string_member(answer, "warning")) {
      target.set_error(QString::fromStdString(*warning));
    } else {
      // The key is looked up first because indexing a constant answer needs it to exist. Only a
      // real boolean true counts as emailed.
      const bool emailed = answer.is_object() && answer.contains("emailed") && answer["emailed"] == true;
      target.set_status(emailed ? QStringLiteral("User added and emailed.") : QStringLiteral("User added."));
    }
    make_password(target);
    target.reload();
  });
}

void make_password(SettingsPage& page) {
  // The login test comes first: a claim taken without a Login would start no request, and nothing
  // would release it.
  if (!page.login() || !page.claim(made_password_key)) return;
  auto request = [](api::ApiClient client) -> asio::awaitable<std::expected<api::Json, api::ApiError>> {
    co_return co_await client.get("/admin/password");
  };
  rt::io(request(page.login()->client), &page, [target = &page](std::expected<api::Json, api::ApiError> outcome) {
    // Released before the outcome is examined, so a failure also lets the next press through.
    target->release(made_password_key);
    if (!outcome) {
      target->set_error(QString::fromStdString(outcome.error().text()));
    } else {
      target->pending_password = string_member(*outcome, "password");
    }
    target->notify();
  });
}

void copy_password(SettingsPage& page) {
  // Copied as it will be sent: exactly as typed.
  QGuiApplication::clipboard()->setText(page.inputs().new_user_password->text());
  page.set_status(QStringLiteral("Password copied."));
  page.notify();
}

void reset_user_password(SettingsPage& page) {
  if (!page.reset_user) return;
  QLineEdit* box = page.inputs().reset_password;
  if (ui::input_text(box).isEmpty()) {
    page.set_error(QStringLiteral("Enter a new password for them."));
    page.notify();
    return;
  }
  // Password and id are copied out before the box and the selection are cleared, since the request
  // needs both. The path contains the id, so resets for users 7 and 8 do not wait for each other.
  const std::string fresh = box->text().toStdString();
  const std::int64_t id = *page.reset_user;
  box->clear();
  page.reset_user.reset();
  page.submit_latest(user_path(id, "password"), api::Json{{"new", fresh}}, [](SettingsPage& target, const api::Json&) {
    target.set_status(QStringLiteral("Password reset."));
  });
  page.notify();
}

void toggle_admin(SettingsPage& page, std::int64_t id) {
  // The empty body names no wanted state, so sending a double press twice could undo the change;
  // submit_once drops the second press while the first is running.
  page.submit_once(user_path(id, "toggle-admin"), api::Json::object(),
                   [](SettingsPage& target, const api::Json&) { target.reload(); });
}

void delete_user(SettingsPage& page, std::int64_t id) {
  // Disarmed before sending, so the row shows its plain delete icon again even if the request
  // fails.
  page.confirm_delete.reset();
  page.submit_once(user_path(id, "delete"), api::Json::object(), [](SettingsPage& target, const api::Json&) {
    target.set_status(QStringLiteral("User deleted, with their meetings."));
    target.reload();
  });
  page.notify();
}

}  // namespace kest::settings
