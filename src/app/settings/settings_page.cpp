/*
 * Runs the settings page: it loads the settings, the server overview and the devices, sends the
 * user's edits and draws the rail and the pane from what it holds. Requests go out through rt::io,
 * and their handlers change the page's members and then call notify. A render replaces the content
 * of the rail and the pane, while the frame around them and the text inputs are made once and
 * kept. Saves differ in how they overlap: submit sends at once, submit_once drops a repeat, and
 * submit_latest keeps the newest edit for later. Inputs exist only from the first render on, so
 * the constructor renders before it starts any load.
 */
#include "app/settings/settings_page.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include "app/chrome/window_bar.hpp"
#include "app/portal/account_box.hpp"
#include "app/settings/account_edits.hpp"
#include "app/settings/avatar_picture.hpp"
#include "app/settings/sections.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/scroll_area.hpp"
#include "app/ui/palette.hpp"
#include "core/fatal.hpp"
#include "core/rt/runtime.hpp"

namespace kest::settings {
namespace {

namespace asio = rt::asio;

QString text_of(const api::ApiError& error) { return QString::fromStdString(error.text()); }

// An error without a server's answer, such as a failed connection, is not a 404. Both loads read a
// 404 as a server too old to know the request.
bool is_not_found(const api::ApiError& error) { return error.server() && error.server()->status == 404; }

QScrollArea* scroll_area(const char* id) {
  auto* area = new QScrollArea;
  area->setObjectName(id);
  ui::make_plain_vertical(area);
  return area;
}

ui::Box* divider(const Palette& p, Qt::Orientation orientation) {
  auto* line = new ui::Box;
  if (orientation == Qt::Horizontal) {
    line->setFixedHeight(1);
  } else {
    line->setFixedWidth(1);
  }
  line->set_fill(p.border);
  return line;
}

// Empties a kept box of the frame before a render fills it again.
void clear_slot(ui::Box* slot) {
  // takeAt only takes the item out of the layout; the widget remains a child of the slot and has
  // to be deleted too. For a spacer widget() is null, and deleting null does nothing.
  while (QLayoutItem* item = slot->box_layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// Puts a new content widget into a kept scroll area, keeping its position.
void replace_content(QScrollArea* area, QWidget* content) {
  const int position = area->verticalScrollBar()->value();
  content->setAutoFillBackground(false);
  // takeWidget hands the ownership back, so the old tree is deleted here, and with it every widget
  // still inside. Inputs that are to survive must have been moved out before.
  delete area->takeWidget();
  area->setWidget(content);
  area->verticalScrollBar()->setValue(position);
}

}  // namespace

// Strips the scheme and all trailing slashes for display. The loops also remove a scheme that was
// entered twice. Without a login there is no address.
std::optional<QString> display_address(const std::optional<portal::Login>& login) {
  if (!login) return std::nullopt;
  std::string_view rest = login->client.base();
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The length is passed along because a shortened view does not end in a null byte.
  return QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
}

// The section is chosen from login_, as the parameter has been moved from by then; login_
// therefore has to be declared before section_ in the class.
SettingsPage::SettingsPage(std::optional<portal::Login> login, QWidget* parent, std::shared_ptr<DeviceSource> devices)
    : ui::View(parent),
      login_(std::move(login)),
      section_(login_ ? SettingsSection::Account : SettingsSection::AudioVideo),
      path_prompt_(system_path_prompt()),
      url_opener_([](const QString& address) { QDesktopServices::openUrl(QUrl(address)); }) {
  setObjectName("settings-page");
  setFocusPolicy(Qt::StrongFocus);
  // Single shot, because each answer starts the timer again: the interval counts from the answer,
  // and a slow server does not gather up polls.
  overview_timer_.setSingleShot(true);
  connect(&overview_timer_, &QTimer::timeout, this, [this] { load_overview(); });
  render_now();
  reload();
  load_devices(std::move(devices));
}

std::optional<api::SettingsAccount> SettingsPage::account() const {
  if (!document_) return std::nullopt;
  return document_->account;
}

// Calling this before the first render is a programming error and ends in fatal.
SettingsInputs& SettingsPage::inputs() const {
  if (!inputs_) fatal("made on the first render");
  return *inputs_;
}

// Read when the timer is next started; a wait already running keeps its length.
void SettingsPage::set_overview_interval(std::chrono::milliseconds interval) { overview_interval_ = interval; }

// ---- loads ----

void SettingsPage::reload() {
  if (!login_) return;
  // The client is a parameter by value, so the coroutine owns its copy and does not reach into the
  // page while it runs. The lambda captures nothing, as its closure may be gone before the
  // coroutine ends.
  auto request = [](api::ApiClient client) -> asio::awaitable<std::expected<api::Settings, api::ApiError>> {
    co_return co_await client.settings();
  };
  rt::io(request(login_->client), this,
         [this](std::expected<api::Settings, api::ApiError> outcome) { settings_loaded(std::move(outcome)); });
}

void SettingsPage::settings_loaded(std::expected<api::Settings, api::ApiError> outcome) {
  // After a failed load the document held so far stays, and the page goes on showing it below the
  // error.
  if (!outcome) {
    error_ = is_not_found(outcome.error())
                 ? QStringLiteral("This server runs a Kest from before these settings came to the app. Change them "
                                  "in Settings on its website, or update the server.")
                 : text_of(outcome.error());
    notify();
    return;
  }
  // The account lost its admin rights while a server section was open. The status is set after
  // select_section, which would otherwise clear it.
  if (!outcome->admin && is_server_section(section_)) {
    select_section(SettingsSection::Account);
    status_ = QStringLiteral("This account is no longer an admin on this server.");
  }
  // The error is left as it is: a refused save triggers a reload, and its message must still be
  // there when the load succeeds.
  document_ = std::move(*outcome);
  // Every load brings the picture again: the address may be the same while
  // the picture behind it changed.
  load_avatar(*this, document_->account.avatar);
  notify();
}

void SettingsPage::load_devices(std::shared_ptr<DeviceSource> source) {
  auto search = [](std::shared_ptr<DeviceSource> source) -> asio::awaitable<Devices> { co_return source->list(); };
  rt::io(search(std::move(source)), this, [this](Devices found) {
    devices_ = std::move(found);
    notify();
  });
}

void SettingsPage::select_section(SettingsSection section) {
  // The messages and the open list belong to the section being left. This also runs when the
  // current section is chosen again, which for Overview starts a fresh load.
  section_ = section;
  error_.reset();
  status_.reset();
  open_choice_.reset();
  // An armed removal is for the rows the user saw; another section disarms it.
  confirm_delete.reset();
  confirm_end.reset();
  restart_overview();
  notify();
}

void SettingsPage::restart_overview() {
  // Moving on drops the held overview load, whatever comes next.
  ++overview_generation_;
  overview_timer_.stop();
  if (section_ == SettingsSection::Overview) load_overview();
}

void SettingsPage::load_overview() {
  if (!login_) return;
  auto request = [](api::ApiClient client) -> asio::awaitable<std::expected<api::ServerOverview, api::ApiError>> {
    co_return co_await client.server_overview();
  };
  rt::io(request(login_->client), this,
         [this, generation = overview_generation_](std::expected<api::ServerOverview, api::ApiError> outcome) {
           if (generation == overview_generation_) overview_loaded(std::move(outcome));
         });
}

// On failure the previous overview stays in place, so its figures remain visible under the error.
void SettingsPage::overview_loaded(std::expected<api::ServerOverview, api::ApiError> outcome) {
  if (outcome) {
    overview_ = std::move(*outcome);
  } else if (is_not_found(outcome.error())) {
    error_ = QStringLiteral(
        "This server runs a Kest from before Overview came to the app. Update the server to see it; the other Server "
        "sections work.");
  } else {
    error_ = text_of(outcome.error());
  }
  // Started after a failure too, so polling goes on and picks up a server that comes back.
  overview_timer_.start(overview_interval_);
  notify();
}

// ---- saves ----

void SettingsPage::submit(std::string path, api::Json body, OnSuccess on_success) {
  send(std::move(path), std::move(body), std::move(on_success), std::nullopt);
}

void SettingsPage::submit_once(std::string path, api::Json body, OnSuccess on_success) {
  // Checked before the claim. send returns early without a login and would never release the key,
  // which would block this path from then on.
  if (!login_) return;
  std::string key = "POST " + path;
  if (!claim(key)) return;
  send(std::move(path), std::move(body), std::move(on_success), std::move(key));
}

void SettingsPage::submit_latest(std::string path, api::Json body, OnSuccess on_success) {
  if (!login_) return;
  std::string key = "POST " + path;
  // Only one edit waits per path. With edits A, B and C in quick succession, A is sent, B waits
  // and C takes B's place; once A is answered, C goes out and B is never sent.
  if (!claim(key)) {
    waiting_.insert_or_assign(key, Waiting{std::move(path), std::move(body), std::move(on_success)});
    return;
  }
  send(std::move(path), std::move(body), std::move(on_success), std::move(key));
}

void SettingsPage::send(std::string path, api::Json body, OnSuccess on_success, std::optional<std::string> busy_key) {
  if (!login_) return;
  // A new attempt clears the message of the last one.
  error_.reset();
  auto request = [](api::ApiClient client, std::string path,
                    api::Json body) -> asio::awaitable<std::expected<api::Json, api::ApiError>> {
    co_return co_await client.post_json(std::move(path), std::move(body));
  };
  rt::io(request(login_->client, std::move(path), std::move(body)), this,
         [this, on_success = std::move(on_success),
          busy_key = std::move(busy_key)](std::expected<api::Json, api::ApiError> outcome) {
           if (busy_key) {
             // A newer edit supersedes this outcome: it goes now, under the
             // same claim, and its own answer is the one shown.
             if (auto waiting = waiting_.extract(*busy_key)) {
               Waiting& next = waiting.mapped();
               send(std::move(next.path), std::move(next.body), std::move(next.on_success), busy_key);
               return;
             }
             // Released before the success handler, so that the handler can itself submit to the
             // same path.
             release(*busy_key);
           }
           if (outcome) {
             on_success(*this, *outcome);
           } else {
             error_ = text_of(outcome.error());
             // Some saves change the document before the server agrees; loading it again brings
             // back the server's values after a refusal.
             reload();
           }
           notify();
         });
  notify();
}

void SettingsPage::save_setting(const std::string& group, const std::string& key, api::Json value) {
  const std::string map = group == "prefs" ? "prefs" : "defaults";
  // The document changes at once, so the row shows the new value without waiting for the answer.
  if (document_) {
    api::Json& values = map == "prefs" ? document_->prefs : document_->defaults;
    if (!values.is_object()) values = api::Json::object();
    // An existing key keeps its place; a new one goes last.
    values[key] = value;
  }
  api::Json body = api::Json::object();
  // The value is moved only here, after the document took its copy. For the group "prefs" and a
  // key "x" the body is {"prefs":{"x":true}}.
  body[group][key] = std::move(value);
  submit("/settings", std::move(body), [](SettingsPage&, const api::Json&) {});
  notify();
}

void SettingsPage::save_name() {
  const QString typed = ui::input_text(inputs().name);
  if (!document_) return;
  const std::string name = typed.toStdString();
  // An empty name is not sent, and neither is an unchanged one, since merely leaving the box ends
  // up here as well.
  if (name.empty() || name == document_->account.name) return;
  // Set before the answer, so that Enter followed by leaving the box saves once: the second call
  // finds the name unchanged.
  document_->account.name = name;
  submit("/settings", api::Json{{"name", name}},
         [](SettingsPage& page, const api::Json&) { page.set_status(QStringLiteral("Name saved.")); });
}

void SettingsPage::save_limits() {
  const std::string minutes = ui::input_text(inputs().worker_minutes).toStdString();
  const std::string participants = ui::input_text(inputs().max_participants).toStdString();
  if (!document_ || !document_->admin) return;
  // Compared as text, the way it is sent: "010" differs from "10" and goes to the server, which
  // has to judge it, as nothing is parsed here.
  if (minutes == std::to_string(document_->admin->worker_minutes) &&
      participants == std::to_string(document_->admin->max_participants)) {
    return;
  }
  api::Json body = api::Json::object();
  body["worker_minutes"] = minutes;
  body["max_participants"] = participants;
  submit("/admin/instance", std::move(body), [](SettingsPage& page, const api::Json&) {
    page.set_status(QStringLiteral("Server settings saved."));
    page.reload();
  });
}

void SettingsPage::save_mail() {
  if (!document_ || !document_->admin || !document_->admin->mail) return;
  const SettingsInputs& boxes = inputs();
  api::Json body = api::Json::object();
  body["host"] = ui::input_text(boxes.mail_host).toStdString();
  body["port"] = ui::input_text(boxes.mail_port).toStdString();
  // The security mode has no text box; set_mail_security keeps the choice in the document until
  // this save.
  body["security"] = document_->admin->mail->security;
  body["from"] = ui::input_text(boxes.mail_from).toStdString();
  body["username"] = ui::input_text(boxes.mail_username).toStdString();
  // The password goes exactly as typed: spaces may belong to it.
  const QString password = boxes.mail_password->text();
  body["password"] = password.toStdString();
  // The box empties once the server took the password; a refused save keeps
  // it for the next try, and one typed meanwhile stays.
  submit("/admin/mail", std::move(body), [password](SettingsPage& page, const api::Json& answer) {
    if (page.inputs().mail_password->text() == password) page.inputs().mail_password->clear();
    // Email counts as on only if the answer holds a "mail" object whose "on" is true; any other
    // shape reads as off.
    bool on = false;
    if (answer.is_object()) {
      const auto mail = answer.find("mail");
      if (mail != answer.end() && mail->is_object()) {
        const auto flag = mail->find("on");
        on = flag != mail->end() && flag->is_boolean() && flag->get<bool>();
      }
    }
    page.set_status(on ? QStringLiteral("Email settings saved.") : QStringLiteral("Email is off."));
    page.reload();
  });
}

void SettingsPage::send_test_mail() {
  // An earlier message goes first, so that it cannot be taken for the result of this test.
  status_.reset();
  submit("/admin/mail/test", api::Json::object(), [](SettingsPage& page, const api::Json& answer) {
    QString to = QStringLiteral("you");
    if (answer.is_object()) {
      const auto found = answer.find("to");
      if (found != answer.end() && found->is_string()) to = QString::fromStdString(found->get<std::string>());
    }
    page.set_status(QStringLiteral("Test message sent to %1.").arg(to));
  });
}

// The argument is the state the user saw, and its opposite is sent. The document is not touched;
// the reload brings the new state.
void SettingsPage::toggle_registration(bool shown) {
  submit("/admin/registration", api::Json{{"open", !shown}}, [](SettingsPage& page, const api::Json&) { page.reload(); });
}

void SettingsPage::disable_turnstile() {
  submit("/admin/turnstile/disable", api::Json::object(), [](SettingsPage& page, const api::Json&) { page.reload(); });
}

// Changes the document only and sends nothing. A load before save_mail replaces the choice with
// the server's value.
void SettingsPage::set_mail_security(const std::string& value) {
  if (document_ && document_->admin && document_->admin->mail) document_->admin->mail->security = value;
}

// ---- inputs ----

void SettingsPage::fill_inputs() {
  SettingsInputs& boxes = inputs();
  // The boxes are filled from the first document only; later loads must not overwrite what the
  // user is typing.
  if (document_ && !boxes.seeded) {
    boxes.seeded = true;
    boxes.name->setText(QString::fromStdString(document_->account.name));
    if (const auto& admin = document_->admin) {
      boxes.worker_minutes->setText(QString::number(admin->worker_minutes));
      boxes.max_participants->setText(QString::number(admin->max_participants));
      boxes.new_user_password->setText(QString::fromStdString(admin->new_password));
      if (const auto& mail = admin->mail) {
        boxes.mail_host->setText(QString::fromStdString(mail->host));
        boxes.mail_port->setText(QString::fromStdString(mail->port));
        boxes.mail_from->setText(QString::fromStdString(mail->from));
        boxes.mail_username->setText(QString::fromStdString(mail->username));
      }
    }
  }
  // Apart from the seeding, because a new password may be due at any later render. It is cleared
  // after use, so the next render leaves the box alone.
  if (pending_password) {
    boxes.new_user_password->setText(QString::fromStdString(*pending_password));
    pending_password.reset();
  }
}

// Names and limits are saved on Enter and on leaving the box, the other forms only on Enter, so
// passing through a half-filled form sends nothing.
void SettingsPage::on_input_event(InputGroup group, InputEvent event) {
  const bool enter = event == InputEvent::Enter;
  const bool left = event == InputEvent::FocusLost;
  switch (group) {
    case InputGroup::Name:
      if (enter || left) save_name();
      break;
    case InputGroup::Limits:
      if (enter || left) save_limits();
      break;
    case InputGroup::Password:
      if (enter) change_password(*this);
      break;
    case InputGroup::NewUser:
      if (enter) add_user(*this);
      break;
    case InputGroup::UserPassword:
      if (enter) reset_user_password(*this);
      break;
    case InputGroup::Mail:
      if (enter) save_mail();
      break;
    case InputGroup::TimezoneFilter:
      // The page is redrawn only if refilter_timezones returns false, and the early return skips
      // the notify that the other groups share.
      if (event == InputEvent::Changed && !refilter_timezones(*this)) notify();
      return;
  }
  notify();
}

// ---- frame ----

void SettingsPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close_page();
    return;
  }
  ui::View::keyPressEvent(event);
}

void SettingsPage::build_frame(const Palette& p) {
  auto* root = new ui::Box(this);
  root->setObjectName("settings-frame");
  root->set_row(0)->set_fill(p.background)->set_text_color(p.text);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(root);

  auto* rail = new ui::Box;
  rail->setObjectName("settings-rail-column");
  rail->setFixedWidth(276);
  rail->set_column(0)->set_fill(p.panel);
  auto* rail_bar = new chrome::WindowBar;
  rail_bar->setFixedHeight(60);
  // The rail's bar carries the leading window controls and the main bar the trailing ones, so that
  // both together serve as one title bar.
  rail_bar->set_padding(10, 0, 10, 0)->set_leading_controls(true)->set_trailing_controls(false);
  auto* back = ui::icon_button(p, "settings-back", "back", 20);
  ui::tooltip(back, QStringLiteral("Back"));
  connect(back, &ui::Box::clicked, this, &SettingsPage::close_page);
  rail_bar->add(back);
  auto* heading = new ui::Label(QStringLiteral("Settings"));
  QFont font = heading->font();
  ui::set_font_px(font, 17);
  font.setWeight(QFont::Bold);
  heading->setFont(font);
  rail_bar->add(heading);
  rail->add(rail_bar);
  rail->add(divider(p, Qt::Horizontal));
  rail_scroll_ = scroll_area("settings-rail");
  // The stretch gives the list all spare height, which keeps About and the account menu at the
  // foot of the rail.
  rail->add(rail_scroll_, {}, 1);
  about_slot_ = new ui::Box;
  about_slot_->set_column(0)->set_padding(14, 0, 14, 4);
  rail->add(about_slot_);
  // Made only with a login. render checks this pointer before it calls account_menu, which reads
  // login_ without a test.
  if (login_) {
    account_slot_ = new ui::Box;
    account_slot_->set_column(0)->set_padding(14, 10, 14, 14);
    rail->add(account_slot_);
  }
  root->add(rail);
  root->add(divider(p, Qt::Vertical));

  auto* main = new ui::Box;
  main->set_column(0);
  auto* main_bar = new chrome::WindowBar;
  main_bar->setFixedHeight(60);
  main_bar->set_padding(36, 0, 10, 0)->set_leading_controls(false)->set_trailing_controls(true);
  title_ = new ui::Label({});
  title_->setObjectName("settings-title");
  title_->setFont(font);
  main_bar->add(title_);
  main->add(main_bar);
  main->add(divider(p, Qt::Horizontal));
  pane_scroll_ = scroll_area("settings-pane");
  main->add(pane_scroll_, {}, 1);
  root->add(main, {}, 1);
}

QWidget* SettingsPage::build_rail_list(const Palette& p) {
  auto* list = new ui::Box;
  list->set_column(2)->set_padding(14, 12);
  std::optional<QString> previous;
  for (const RailEntry& entry : rail_entries(login_.has_value(), administrator())) {
    // An empty optional differs from every heading, so the first entry always gets one. The first
    // heading has 4 px above it, later ones 20 px to set the groups apart.
    if (entry.heading != previous) {
      auto* heading = ui::caption(p, entry.heading);
      heading->setContentsMargins(12, previous ? 20 : 4, 12, 6);
      list->add(heading);
      previous = entry.heading;
    }
    list->add(rail_button(p, entry.section));
  }
  list->box_layout()->addStretch(1);
  return list;
}

QWidget* SettingsPage::rail_button(const Palette& p, SettingsSection section) {
  const QString label = section_label(section);
  return ui::rail_item(p, label, section_icon(section), label, section == section_, [this, section] {
    select_section(section);
  });
}

QWidget* SettingsPage::account_menu(const Palette& p) {
  account_box::AccountBox box;
  box.me = login_->user;
  // The document is newer than the login's record and carries a changed name as soon as it is
  // submitted.
  if (document_) {
    box.me.name = document_->account.name;
    box.me.email = document_->account.email;
  }
  if (avatar_picture_ && !avatar_picture_->face.isNull()) box.picture = avatar_picture_->face;
  box.online = document_.has_value();
  box.settings_open = true;
  // The guarded pointer turns null when the page is destroyed, so a menu action that comes later
  // does nothing.
  box.on_settings = [page = QPointer<SettingsPage>(this)] {
    if (page) page->close_page();
  };
  box.on_sign_out = [page = QPointer<SettingsPage>(this)] {
    if (page) page->sign_out();
  };
  return account_box::account_menu(std::move(box), p);
}

QWidget* SettingsPage::build_pane(const Palette& p) {
  auto* holder = new ui::Box;
  holder->set_row(0)->set_padding(36, 28);
  auto* block = new ui::Box;
  block->setMaximumWidth(760);
  block->set_column(0);
  if (error_) {
    block->add(ui::error_note(p, *error_));
    block->box_layout()->addSpacing(12);
  }
  if (status_) {
    block->add(ui::info_note(p, *status_));
    block->box_layout()->addSpacing(12);
  }
  block->add(render_pane(*this, p));
  block->box_layout()->addStretch(1);
  // At the left under the title, whatever the width: the room the block
  // cannot take goes to its right.
  holder->add(block, {}, 1);
  holder->box_layout()->addStretch(0);
  return holder;
}

void SettingsPage::render() {
  // Filling, moving and hiding the inputs raises events of its own. While this is set they are
  // ignored; otherwise a box losing focus to the rebuild would save its content.
  rendering_ = true;
  const Palette p = Palette::global();
  if (!frame_built_) {
    build_frame(p);
    frame_built_ = true;
  }
  if (!inputs_) {
    inputs_ = make_inputs(this, [this](InputGroup group, InputEvent event) {
      if (!rendering_) on_input_event(group, event);
    });
  }
  // Before the caret is read below, because setText moves it.
  fill_inputs();

  // The inputs leave the old tree before it goes; the one with the focus gets
  // it back, with its caret and selection, once the new tree holds it.
  // The window's focus child, also while the window is not the active one.
  QWidget* focus_child = window()->focusWidget();
  QLineEdit* focused = nullptr;
  int caret = 0;
  int selection_start = -1;
  int selection_length = 0;
  for (QLineEdit* input : all_inputs(*inputs_)) {
    if (input == focus_child) {
      focused = input;
      caret = input->cursorPosition();
      selection_start = input->selectionStart();
      selection_length = static_cast<int>(input->selectedText().size());
    }
    // Parked on the page, hidden, until a section places it again.
    if (input->parentWidget() != this) {
      input->setParent(this);
      input->hide();
    }
  }

  replace_content(rail_scroll_, build_rail_list(p));
  clear_slot(about_slot_);
  about_slot_->add(rail_button(p, SettingsSection::About));
  if (account_slot_) {
    clear_slot(account_slot_);
    account_slot_->add(account_menu(p));
  }
  title_->set_text(section_label(section_));
  replace_content(pane_scroll_, build_pane(p));

  for (QLineEdit* input : all_inputs(*inputs_)) {
    // Parking hid the input explicitly, and a widget hidden that way does not reappear with its
    // new parent. Those the section did not place stay hidden on the page.
    if (input->parentWidget() != this) input->show();
  }
  if (focused && focused->parentWidget() != this) {
    focused->setFocus(Qt::OtherFocusReason);
    // selectionStart is -1 when nothing is selected; then only the caret is put back.
    if (selection_start >= 0) {
      focused->setSelection(selection_start, selection_length);
    } else {
      focused->setCursorPosition(caret);
    }
  } else {
    // With nothing focused Escape would reach no one: the page takes it.
    if (!window()->focusWidget()) setFocus(Qt::OtherFocusReason);
  }
  // A requested focus comes after the restored one and so wins. If the section has not placed that
  // input yet, the request is kept for a later render.
  if (QLineEdit* next = focus_next_.data(); next && next->parentWidget() != this) {
    next->setFocus(Qt::OtherFocusReason);
    focus_next_.clear();
  }
  // Cleared last, since the focus changes above raise input events too.
  rendering_ = false;
}

}  // namespace kest::settings
