/*
 * Keeps the portal's state current and starts the server work that its buttons, tabs and ticker
 * ask for. An operation hands a request to rt::io with the portal as receiver; the answer runs in
 * the given lambda, which changes members and calls notify() so that the page is drawn from them
 * again. Lists pass through start_load(), load_list() and apply(). Creating, deleting and
 * downloading each leave a mark in a member while they run, which turns a second press away.
 */
#include "app/portal/portal.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

#include <fmt/format.h>

#include "app/meeting/meeting_window.hpp"
#include "app/portal/account_box.hpp"
#include "app/portal/recording_file.hpp"
#include "app/ui/input.hpp"
#include "app/ui/scroll_area.hpp"
#include "app/ui/palette.hpp"
#include "core/rt/runtime.hpp"

namespace kest::portal {
namespace {

using namespace std::chrono_literals;

constexpr auto tick_interval = 20s;
// Ticks 1 to 5 only redraw and the sixth also loads the shown list, so a reload starts every two
// minutes.
constexpr std::uint32_t ticks_per_reload = 6;
constexpr auto status_time = 3s;
// Without a known size, progress is reported every this many bytes.
constexpr std::uint64_t progress_step = 4u << 20;

}  // namespace

std::string progress_text(const DownloadProgress& progress) {
  // A size of zero or less counts as unknown. The division rounds down, so 999 of 1000 bytes shows
  // 99%, and the cap holds the figure at 100% when more bytes arrive than the server listed.
  if (progress.size > 0) {
    const auto percent = std::min<std::uint64_t>(progress.received * 100 / static_cast<std::uint64_t>(progress.size), 100);
    return fmt::format("{}%", percent);
  }
  return fmt::format("{:.1f} MB", static_cast<double>(progress.received) / 1e6);
}

// Members are set up in the order the class declares them, so login_ must stay declared before
// saved_jar_, which reads its cookies.
Portal::Portal(Login login, QWidget* parent)
    : ui::View(parent),
      login_(std::move(login)),
      saved_jar_(login_.client.cookies()),
      services_(Services::global()),
      join_input_(ui::new_input("Meeting ID or link", "", false)),
      page_(new QScrollArea) {
  setObjectName("portal");
  lists_.online = login_.user.id != 0;
  connect(join_input_.get(), &QLineEdit::returnPressed, this, &Portal::join_from_field);
  page_->setObjectName("page");
  // The page's own colour shows through the scroll area.
  ui::make_plain_vertical(page_.get());

  load_avatar(login_.user.avatar);
  start_load(portal_tab::Home{});
  services_.timers->after(tick_interval, this, [this] { tick(); });
  render_now();
}

// This runs before the base class deletes the tree as a child, so what the members keep must leave
// it here.
Portal::~Portal() {
  // The kept widgets may sit in the tree that is deleted with the portal.
  if (join_input_) join_input_->setParent(nullptr);
  if (page_) page_->setParent(nullptr);
  rows_.detach();
}

// ---- lists ----

void Portal::reload() { start_load(lists_.tab); }

void Portal::select_tab(PortalTab tab) {
  portal::select_tab(lists_, tab);
  start_load(tab);
  notify();
}

// A successful answer names the page it was asked for, so a late one is filed under that page and
// not under the tab then shown.
void Portal::start_load(PortalTab tab) {
  rt::io(load_list(login_.client, tab), this, [this](LoadAnswer answer) { apply(std::move(answer)); });
}

// Cookies are compared only when the user is still signed in. saved_jar_ takes the new ones before
// the event goes out, so the same set is announced once.
void Portal::apply(LoadAnswer answer) {
  const LoadOutcome outcome = apply_load(lists_, login_.user, std::move(answer));
  if (outcome.avatar_to_load) load_avatar(*outcome.avatar_to_load);
  if (outcome.signed_out) {
    emit portal_event(portal_event::SignedOut{login_.client.base()});
  } else if (api::CookieJar jar = login_.client.cookies(); jar != saved_jar_) {
    // A session the server renewed is saved, or the next start would offer
    // the retired one.
    saved_jar_ = std::move(jar);
    emit portal_event(portal_event::SessionChanged{login_});
  }
  notify();
}

void Portal::tick() {
  ++ticks_;
  if (ticks_ % ticks_per_reload == 0) reload();
  notify();
  services_.timers->after(tick_interval, this, [this] { tick(); });
}

void Portal::load_avatar(std::string address) {
  rt::io(account_box::fetch_avatar(login_.client, std::move(address)), this, [this](std::optional<QImage> picture) {
    // An answer without a picture clears the one shown.
    avatar_ = std::move(picture);
    notify();
  });
}

void Portal::take_account(std::string name, std::string email, std::string avatar) {
  // Compared before the new address is stored below, and passed as a copy because the string is
  // moved later.
  if (avatar != login_.user.avatar) load_avatar(avatar);
  login_.user.name = std::move(name);
  login_.user.email = std::move(email);
  login_.user.avatar = std::move(avatar);
  notify();
}

// ---- meetings ----

void Portal::new_meeting(bool theater) {
  if (creating_) return;
  creating_ = true;
  api::Json body = api::Json::object();
  body["instant"] = true;
  body["theater"] = theater;
  rt::io(login_.client.create_meeting(std::move(body)), this,
         [this](std::expected<api::Meeting, api::ApiError> answer) {
           // Cleared on success and failure alike, or one error would block the button for good.
           creating_ = false;
           if (answer) {
             open_meeting(*answer);
           } else {
             show_status(answer.error().text());
           }
         });
}

void Portal::open_meeting(const api::Meeting& meeting) {
  meeting::open_meeting_window(meeting::MeetingTarget{
      .code = meeting.code, .passcode = meeting.passcode, .name = login_.user.name, .client = login_.client});
}

void Portal::delete_meeting(const api::Meeting& meeting) {
  // insert() checks and marks in one step: its second value is false when the id is already there.
  if (!deleting_.insert(meeting.id).second) return;
  notify();
  rt::io(login_.client.delete_meeting(meeting.id), this,
         [this, id = meeting.id](std::expected<void, api::ApiError> answer) {
           // The mark goes before the redraw that show_status() asks for; after a failure the
           // meeting can be deleted again.
           deleting_.erase(id);
           show_status(answer ? std::string("Meeting deleted") : answer.error().text());
           reload();
         });
}

void Portal::copy_meeting_link(const api::Meeting& meeting) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(meeting.url));
  show_status("Link copied");
}

void Portal::copy_personal_link(const std::optional<api::Meeting>& personal) {
  if (personal) copy_meeting_link(*personal);
}

// ---- recordings ----

void Portal::download_recording(const api::Recording& recording) {
  if (downloads_.contains(recording.token)) return;
  downloads_[recording.token] = DownloadProgress{.received = 0, .size = recording.size};
  show_status("Downloading…");

  // Called on the I/O runtime: hands the UI thread a figure only when the
  // shown one changes, so a fast download does not flood the event loop.
  api::DownloadProgress report = [guard = QPointer<Portal>(this), token = recording.token,
                                  size = recording.size, shown = std::uint64_t{0}](std::uint64_t received) mutable {
    // With a size of 2,000,000, 500,000 bytes give 25. Without one, 9,437,184 bytes give 2, and
    // the figure stays 2 until 12,582,912.
    const std::uint64_t figure =
        size > 0 ? received * 100 / static_cast<std::uint64_t>(size) : received / progress_step;
    if (figure == shown) return;
    shown = figure;
    // Posted to the application object because the portal may be gone by now. The guard is tested
    // on the UI thread, where the portal is also deleted, so it cannot vanish between the test and
    // the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, token, received] {
          if (guard) guard->download_progress(token, received);
        },
        Qt::QueuedConnection);
  };
  rt::io(save_recording(login_.client, recording.url, services_.desktop->downloads_folder(),
                        recording_file_name(recording), std::move(report)),
         this,
         [this, token = recording.token](std::expected<std::filesystem::path, api::ApiError> saved) {
           downloads_.erase(token);
           if (!saved) {
             show_status(saved.error().text());
             return;
           }
           show_status("Saved to " + saved->string());
           if (is_media_file(*saved)) services_.desktop->open_file(*saved);
         });
}

void Portal::download_progress(const std::string& token, std::uint64_t received) {
  const auto running = downloads_.find(token);
  // A report queued earlier may arrive after the entry was erased; find() keeps it from making a
  // new one.
  if (running == downloads_.end()) return;
  running->second.received = received;
  notify();
}

// ---- session and shell ----

void Portal::sign_out() {
  // The answer, good or bad, is dropped; the request holds its own client.
  auto request = [](api::ApiClient client) -> rt::asio::awaitable<void> { co_await client.sign_out(); };
  rt::spawn(request(login_.client));
  emit portal_event(portal_event::SignedOut{login_.client.base()});
}

void Portal::join_from_field() {
  const QString text = ui::input_text(join_input_.get());
  emit portal_event(portal_event::Join{text.isEmpty() ? std::nullopt : std::optional(text.toStdString())});
}

void Portal::request(PortalEvent event) { emit portal_event(std::move(event)); }

void Portal::show_status(std::string text) {
  status_ = text;
  notify();
  services_.timers->after(status_time, this, [this, text = std::move(text)] {
    // The timers are not cancelled, so each checks for its own text: with messages at 0 s and 2 s,
    // the first timer fires at 3 s and leaves the second message in place.
    if (status_ != text) return;
    status_.reset();
    notify();
  });
}

}  // namespace kest::portal
