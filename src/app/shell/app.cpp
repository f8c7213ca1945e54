/*
 * Runs the main window's content as a small state machine. Handlers change the page, the modal
 * slot or the settings page and then ask for a render, which rebuilds the plain widgets and stacks
 * the layers. The child views made here report through queued connections, so a handler runs after
 * the child's own code has returned and may release that child. A login comes from the sign-in
 * page or the saved-session check, is written to the store and then moves into the portal. Dialogs
 * are swapped through one setter, because the backdrop must let go of a dialog before its handle
 * does.
 */
#include "app/shell/app.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

#include "app/meeting/meeting_window.hpp"
#include "app/shell/backdrop.hpp"
#include "app/shell/session_check.hpp"
#include "app/chrome/window_bar.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/shell/welcome.hpp"
#include "core/links/links.hpp"
#include "core/log/log.hpp"

namespace kest::app {

namespace {

constexpr const char* app_log_target = "kest::app";
constexpr int strip_height = 46;

// Indexes by the variant's position, so the names must keep the order of the alternatives in
// `Page`: loading is 0 and portal is 3. An alternative added without a name here would read past
// the array.
const char* page_name(const Page& page) {
  constexpr const char* names[] = {"loading", "welcome", "sign-in", "portal"};
  return names[page.index()];
}

// The store's saved-server record for a signed-in `Login`.
store::SavedServer saved_server_of(const portal::Login& login) {
  // The url and jar are what the next start builds its client from. The names and email fill in
  // for the server's answer when it cannot be reached.
  return store::SavedServer{
      .url = login.client.base(),
      .name = login.server_name,
      .email = login.user.email,
      .display_name = login.user.name,
      .jar = login.client.cookies(),
  };
}

}  // namespace

// A program-decorated window in its normal state gets radii 12 and 11: the inner one is a pixel
// smaller to fit inside the 1-pixel border. In the other states both are 0, and the guard keeps
// the inner one from becoming -1.
FrameShape frame_shape(bool client_decorated, bool maximized, bool full_screen) {
  FrameShape shape;
  shape.rounded = client_decorated && !maximized && !full_screen;
  shape.window_radius = shape.rounded ? 12 : 0;
  shape.inner_radius = shape.window_radius > 1 ? shape.window_radius - 1 : 0;
  return shape;
}

// The result is a copy, so later changes to the store's list do not reach it.
std::optional<store::SavedServer> start_server(const store::Saved& saved) {
  if (!saved.current) return std::nullopt;
  for (const auto& server : saved.servers) {
    if (server.url == *saved.current) return server;
  }
  return std::nullopt;
}

KestApp::KestApp(std::optional<store::SavedServer> saved, QWidget* parent)
    : ui::View(parent), focus_(new ModalBackdrop(this)) {
  setObjectName("kest-app");
  // Qt does not erase the background before painting, so paintEvent must fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  focus_->hide();
  connect(focus_, &ModalBackdrop::dismissed, this, &KestApp::close_modal);
  // Each report replaces the one before it, so an empty one takes the error note away at the next
  // render.
  store::Store::global_mut().watch_saves(this, [this](std::optional<std::string> failure) {
    store_failure_ = std::move(failure);
    notify();
  });
  // `page_` already starts as Loading, so only the branch without a saved server sets a page here.
  if (saved) {
    check_saved_session(std::move(*saved));
  } else {
    set_page(page::Welcome{});
  }
  render_now();
}

// ---- welcome screen actions ----

void KestApp::show_join_dialog() {
  set_modal(dialog::Join{open_join_dialog(std::nullopt)});
  notify();
}

// There is no login to pass from the welcome screen, and on_settings_closed then finds no portal
// to update.
void KestApp::open_settings() {
  open_settings_page(std::nullopt);
  notify();
}

void KestApp::open_sign_in() {
  std::optional<store::SavedServer> last;
  // The last entry of the saved list prefills the address and email. With an empty list both start
  // empty.
  if (const auto& servers = store::Store::global().saved.servers; !servers.empty()) last = servers.back();
  const std::string url = last ? last->url : std::string();
  const std::string email = last ? last->email : std::string();
  sign_in::SignInInputs inputs = {
      ui::new_input("kest.example.org", QString::fromStdString(url), false),
      ui::new_input("Alex Example", "", false),
      ui::new_input("alex@example.org", QString::fromStdString(email), false),
      ui::new_input("", "", true),
      ui::new_input("", "", true),
      ui::new_input("", "", true),
  };
  ui::ViewHandle<sign_in::SignIn> view(new sign_in::SignIn(inputs, this));
  // Queued because on_sign_in replaces the page and so releases this view. A direct call would do
  // that while the view is still emitting its signal.
  subscriptions_.push_back(connect(
      view.get(), &sign_in::SignIn::result, this,
      [this](std::optional<portal::Login> result) { on_sign_in(std::move(result)); }, Qt::QueuedConnection));
  set_page(page::SignIn{std::move(view)});
  notify();
}

void KestApp::close_modal() {
  set_modal(dialog::None{});
  notify();
}

// ---- child views ----

ui::ViewHandle<join_dialog::JoinDialog> KestApp::open_join_dialog(std::optional<std::string> text) {
  std::optional<portal::Login> login;
  if (const auto* portal = portal_view()) login = portal->login();
  // Made without a parent: the backdrop's holder adopts the dialog when render() passes it to
  // set_dialog.
  ui::ViewHandle<join_dialog::JoinDialog> view(new join_dialog::JoinDialog(std::move(login), std::move(text)));
  subscriptions_.push_back(connect(
      view.get(), &join_dialog::JoinDialog::result, this,
      [this](std::optional<meeting::MeetingTarget> result) { on_join_dialog(std::move(result)); },
      Qt::QueuedConnection));
  return view;
}

void KestApp::open_portal(portal::Login login) {
  auto& store = store::Store::global_mut();
  // The record is taken from `login` before the move into the portal below, which would leave
  // nothing reliable to save.
  store::Store::remember(store.saved, saved_server_of(login));
  store.save();
  ui::ViewHandle<portal::Portal> view(new portal::Portal(std::move(login), this));
  subscriptions_.push_back(connect(
      view.get(), &portal::Portal::portal_event, this,
      [this](portal::PortalEvent event) { on_portal_event(std::move(event)); }, Qt::QueuedConnection));
  set_page(page::Portal{std::move(view)});
  notify();
}

void KestApp::open_settings_page(std::optional<portal::Login> login) {
  ui::ViewHandle<settings::SettingsPage> view(new settings::SettingsPage(std::move(login), this));
  // The event is queued, so the page may be gone when it arrives. The QPointer then gives null
  // instead of a dangling pointer.
  subscriptions_.push_back(connect(
      view.get(), &settings::SettingsPage::settings_event, this,
      [this, from = QPointer<settings::SettingsPage>(view.get())](settings::SettingsEvent event) {
        on_settings_closed(from.data(), event);
      },
      Qt::QueuedConnection));
  // The page underneath is kept; render() only hides it while the settings are shown.
  settings_ = std::move(view);
}

// ---- event handlers ----

void KestApp::on_sign_in(std::optional<portal::Login> result) {
  if (result) {
    open_portal(std::move(*result));  // releases the sign-in page
  } else {
    set_page(page::Welcome{});
  }
  notify();
}

void KestApp::on_join_dialog(std::optional<meeting::MeetingTarget> result) {
  // `result` was delivered by value, so it stays valid after the dialog is released here.
  set_modal(dialog::None{});
  if (result) meeting::open_meeting_window(*result);
  notify();
}

void KestApp::on_portal_event(portal::PortalEvent event) {
  using namespace portal::portal_event;
  // Visits by mutable reference so that a branch can move a text or login out of `event`, which
  // belongs to this call.
  std::visit(
      [this](auto& value) {
        using Event = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Event, SignedOut>) {
          auto& store = store::Store::global_mut();
          store::Store::forget(store.saved, value.server_url);
          store.save();
          set_page(page::Welcome{});
          notify();
        } else if constexpr (std::is_same_v<Event, Join>) {
          const auto* portal = portal_view();
          std::optional<links::MeetingLink> parsed;
          if (value.text && portal) parsed = links::parse_meeting_link(*value.text);
          // Reached with no text, with text that is not a meeting link, or when the portal is no
          // longer the page. The dialog receives the text, if there was one. Past this block
          // `portal` cannot be null, since `parsed` is set only when it was found.
          if (!parsed) {
            set_modal(dialog::Join{open_join_dialog(std::move(value.text))});
            notify();
            return;
          }
          const portal::Login& login = portal->login();
          const std::string& own = login.client.base();
          // A link that names no server means the portal's own. Only an address equal to that base
          // gets the signed-in client; another server gets a fresh client with an empty jar, so
          // the session's cookies are not sent to it.
          const std::string address = parsed->server.value_or(own);
          meeting::open_meeting_window(meeting::MeetingTarget{
              .code = parsed->code,
              .passcode = parsed->passcode,
              .name = login.user.name,
              .client = address == own ? login.client : api::ApiClient(address, {}),
          });
        } else if constexpr (std::is_same_v<Event, Schedule> || std::is_same_v<Event, ScheduleTheater>) {
          constexpr bool theater = std::is_same_v<Event, ScheduleTheater>;
          ui::ViewHandle<schedule_dialog::ScheduleDialog> view(
              new schedule_dialog::ScheduleDialog(std::move(value.login), theater));
          subscriptions_.push_back(connect(
              view.get(), &schedule_dialog::ScheduleDialog::schedule_event, this,
              [this](schedule_dialog::ScheduleDialogEvent event) { on_schedule_closed(event); }, Qt::QueuedConnection));
          set_modal(dialog::Schedule{std::move(view)});
          notify();
        } else if constexpr (std::is_same_v<Event, SessionChanged>) {
          // Refreshes the saved record, cookies included, for the next start. Nothing on screen
          // depends on it, so no render is requested.
          auto& store = store::Store::global_mut();
          store::Store::remember(store.saved, saved_server_of(value.login));
          store.save();
        } else {
          // Makes the build fail if a new event type is added without a branch of its own.
          static_assert(std::is_same_v<Event, OpenSettings>);
          open_settings_page(std::move(value.login));
          notify();
        }
      },
      event);
}

void KestApp::on_schedule_closed(schedule_dialog::ScheduleDialogEvent event) {
  set_modal(dialog::None{});
  // The portal is looked up again because it may have stopped being the page before this queued
  // event arrived. It reloads only after a save, not when the dialog was merely closed.
  if (auto* portal = portal_view(); portal && event == schedule_dialog::ScheduleDialogEvent::Saved) {
    portal->reload();
  }
  notify();
}

void KestApp::on_settings_closed(settings::SettingsPage* from, settings::SettingsEvent event) {
  // Read the page before it is released.
  std::optional<api::SettingsAccount> account;
  if (from) account = from->account();
  settings_.reset();
  if (auto* portal = portal_view()) {
    // The page stays as it is here; the switch to the welcome screen is made by the SignedOut
    // branch of on_portal_event.
    if (event == settings::SettingsEvent::SignOut) {
      portal->sign_out();
    } else if (account) {
      portal->take_account(account->name, account->email, account->avatar);
    }
  }
  notify();
}

// The loading page stays up until the answer arrives. An unreachable server still yields a login,
// made from the saved record, so the portal opens in that case too.
void KestApp::check_saved_session(store::SavedServer saved) {
  run_saved_session_check(std::move(saved), this, [this](std::optional<portal::Login> login) {
    if (login) {
      open_portal(std::move(*login));
    } else {
      set_page(page::Welcome{});
    }
    notify();
  });
}

// ---- state ----

portal::Portal* KestApp::portal_view() const {
  // Null unless the portal is the current page, which callers use as the test for it. The pointer
  // is borrowed and must not be kept across a set_page.
  const auto* portal = std::get_if<page::Portal>(&page_);
  return portal ? portal->view.get() : nullptr;
}

QWidget* KestApp::modal_view() const {
  if (const auto* join = std::get_if<dialog::Join>(&modal_)) return join->view.get();
  if (const auto* schedule = std::get_if<dialog::Schedule>(&modal_)) return schedule->view.get();
  return nullptr;
}

// Assigning releases the old page's view. No render is requested here, so callers do that once
// their other changes are made.
void KestApp::set_page(Page page) {
  page_ = std::move(page);
  log::debug(app_log_target, "page {}", page_name(page_));
}

void KestApp::set_modal(Modal modal) {
  // Take the old dialog out of the backdrop before its handle releases it.
  focus_->set_dialog(nullptr);
  // The backdrop stays empty until the next render() gives it the new dialog.
  modal_ = std::move(modal);
}

// ---- render ----

void KestApp::render() {
  const palette::Palette palette = palette::Palette::global();
  const QWidget* top = window();
  // The window reports system-drawn decorations (see the window bar).
  shape_ = frame_shape(false, top->isMaximized(), top->isFullScreen());
  focus_->set_radius(shape_.inner_radius);

  // Only these three are made anew. Views held by handles survive a render with their state. The
  // pointers are cleared because the stacking below and place_layers test them for null.
  delete content_;
  content_ = nullptr;
  delete strip_;
  strip_ = nullptr;
  delete store_note_;
  store_note_ = nullptr;

  // Stays null for the loading and welcome pages, which have no view of their own.
  QWidget* page_view = nullptr;
  if (const auto* sign_in = std::get_if<page::SignIn>(&page_)) page_view = sign_in->view.get();
  if (auto* portal = portal_view()) page_view = portal;

  QWidget* shown = nullptr;
  bool with_strip = false;
  // Settings take precedence over the page. The strip goes over the sign-in, welcome and loading
  // pages, but not over settings or the portal.
  if (settings_) {
    shown = settings_.get();
  } else if (page_view) {
    shown = page_view;
    with_strip = std::holds_alternative<page::SignIn>(page_);
  } else {
    with_strip = true;
    if (std::holds_alternative<page::Welcome>(page_)) {
      content_ = build_welcome(palette,
                               {.join = [this] { show_join_dialog(); },
                                .sign_in = [this] { open_sign_in(); },
                                .settings = [this] { open_settings(); }},
                               this);
    } else {
      content_ = new QWidget(this);
      content_->setObjectName("loading");
    }
    shown = content_;
  }
  // A page covered by settings is hidden, not released, so it comes back as it was.
  if (page_view && page_view != shown) page_view->hide();
  shown->show();

  if (with_strip) {
    strip_ = new QWidget(this);
    strip_->setObjectName("window-bar-strip");
    auto* bar = new chrome::WindowBar(strip_);
    bar->setFixedHeight(strip_height);
    bar->set_padding(0, 0, 6, 0);
    bar->setGeometry(0, 0, width(), strip_height);
    strip_->show();
  }

  if (QWidget* dialog = modal_view()) {
    // Passing the dialog already held does nothing, so a render leaves an open dialog undisturbed.
    focus_->set_dialog(dialog);
    focus_->show();
  } else {
    focus_->hide();
  }

  if (store_failure_) {
    // On a panel of its own: the note's tint is translucent.
    auto* note = new ui::Box(this);
    note->setObjectName("store-error");
    note->set_column(0)->set_fill(palette.panel)->set_radius(8);
    note->add(ui::error_note(palette, QStringLiteral("Kest couldn't save your sign-ins and preferences: %1. "
                                                     "Changes made now last until Kest closes.")
                                          .arg(QString::fromStdString(*store_failure_))));
    store_note_ = note;
    store_note_->show();
  }

  // Later layers lie over earlier ones: content, strip, store note, backdrop.
  shown->raise();
  if (strip_) strip_->raise();
  if (store_note_) store_note_->raise();
  focus_->raise();
  // The widgets just made have no proper geometry yet, and a resize event comes only when the size
  // changes.
  place_layers();

  if (modal_view()) {
    QWidget* focused = QApplication::focusWidget();
    // Focus that is already in this window is left alone, so a render does not pull it out of a
    // dialog's field. Otherwise the backdrop takes it, so that Escape reaches its key handler.
    if (!focused || focused->window() != window()) focus_->setFocus(Qt::OtherFocusReason);
  }
  update();
}

// The layers overlap, so they are placed by hand and not by a layout, after each render and on
// each resize.
void KestApp::place_layers() {
  const QRect all = rect();
  for (QWidget* child : {content_, static_cast<QWidget*>(settings_.get())}) {
    if (child) child->setGeometry(all);
  }
  if (const auto* sign_in = std::get_if<page::SignIn>(&page_)) sign_in->view->setGeometry(all);
  if (auto* portal = portal_view()) portal->setGeometry(all);
  if (strip_) {
    strip_->setGeometry(0, 0, width(), strip_height);
    // Direct children only: this resizes the bar itself and leaves the widgets inside it alone.
    for (auto* bar : strip_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) bar->setGeometry(strip_->rect());
  }
  if (store_note_) {
    const int margin = 16;
    // At a width of 1180 the note is min(1148, 640) = 640 wide and starts at x = 270. At 600 it
    // shrinks to 568 and starts at 16, which keeps the margin on both sides.
    const int note_width = std::min(width() - 2 * margin, 640);
    const int note_height = store_note_->heightForWidth(note_width);
    // heightForWidth gives -1 when the height does not depend on the width, and the size hint is
    // used then.
    const int shown_height = note_height > 0 ? note_height : store_note_->sizeHint().height();
    store_note_->setGeometry((width() - note_width) / 2, height() - shown_height - margin, note_width, shown_height);
  }
  focus_->setGeometry(all);
}

void KestApp::resizeEvent(QResizeEvent*) { place_layers(); }

void KestApp::paintEvent(QPaintEvent*) {
  const palette::Palette palette = palette::Palette::global();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette.background);
  if (shape_.rounded) {
    QPainterPath frame;
    // The pen is centred on the path, so the half-pixel inset keeps the 1-pixel line inside the
    // widget: at a width of 1180 the path runs from 0.5 to 1179.5 and the stroke covers 0 to 1180.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), shape_.window_radius, shape_.window_radius);
    painter.setPen(QPen(palette.border_strong, 1));
    painter.drawPath(frame);
  }
}

}  // namespace kest::app
