#pragma once
// The main window's root view: the current page (loading, welcome, sign-in,
// portal), one modal slot (join or schedule dialog), an optional settings
// overlay drawn instead of the page, and the subscriptions to the child views
// it made. Child views report back only through their (queued) events.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QMetaObject>
#include <QWidget>

#include "app/placeholders/join_dialog.hpp"
#include "app/placeholders/meeting.hpp"
#include "app/portal/portal.hpp"
#include "app/portal/schedule_dialog.hpp"
#include "app/placeholders/settings_page.hpp"
#include "app/placeholders/sign_in.hpp"
#include "app/store.hpp"

namespace kest::app {

class ModalBackdrop;

// Deletes a child view once control is back in the event loop, so that a
// view may be released from inside a handler of its own event.
struct ViewRelease {
  void operator()(QWidget* view) const;
};
template <typename T>
using ViewHandle = std::unique_ptr<T, ViewRelease>;

namespace page {
struct Loading {};
struct Welcome {};
struct SignIn {
  ViewHandle<sign_in::SignIn> view;
};
struct Portal {
  ViewHandle<portal::Portal> view;
};
}  // namespace page
using Page = std::variant<page::Loading, page::Welcome, page::SignIn, page::Portal>;

namespace modal {
struct Join {
  ViewHandle<join_dialog::JoinDialog> view;
};
struct Schedule {
  ViewHandle<schedule_dialog::ScheduleDialog> view;
};
struct None {};
}  // namespace modal
using Modal = std::variant<modal::Join, modal::Schedule, modal::None>;

// The corner radii of the root container and the backdrop, and whether the
// frame border is drawn: only a program-decorated window that is neither
// maximized nor full-screen is rounded.
struct FrameShape {
  bool rounded = false;
  int window_radius = 0;
  int inner_radius = 0;
};
FrameShape frame_shape(bool client_decorated, bool maximized, bool full_screen);

// The saved sign-in to check at start: the first saved server whose url is
// exactly the store's `current`; none when there is no current server or it
// names no saved one.
std::optional<store::SavedServer> start_server(const store::Saved& saved);

class KestApp : public QWidget {
  Q_OBJECT
 public:
  // Starts on the loading page and checks `saved` when one is given,
  // otherwise on the welcome screen.
  explicit KestApp(std::optional<store::SavedServer> saved, QWidget* parent = nullptr);

  const Page& page() const { return page_; }
  const Modal& modal() const { return modal_; }
  settings::SettingsPage* settings() const { return settings_.get(); }
  std::size_t subscription_count() const { return subscriptions_.size(); }

  // Welcome screen actions.
  void show_join_dialog();
  void open_sign_in();
  void open_settings();
  // The backdrop's press and Escape.
  void close_modal();

  // Makes a join dialog (with the portal's Login when the portal is the page)
  // and subscribes to it; the caller puts it in the modal slot.
  ViewHandle<join_dialog::JoinDialog> open_join_dialog(std::optional<std::string> text);
  // Remembers the sign-in, makes the portal the page and subscribes to it.
  void open_portal(portal::Login login);
  // Makes a settings page (replacing any earlier one) and subscribes to it;
  // does not request a re-render.
  void open_settings_page(std::optional<portal::Login> login);

  // Handlers of the child views' events.
  void on_sign_in(std::optional<portal::Login> result);
  void on_join_dialog(std::optional<meeting::MeetingTarget> result);
  void on_portal_event(portal::PortalEvent event);
  void on_schedule_closed(schedule_dialog::ScheduleDialogEvent event);
  void on_settings_closed(settings::SettingsPage* from, settings::SettingsEvent event);

  // Asks the saved server who its session belongs to and opens the portal
  // or the welcome screen by the answer.
  void check_saved_session(store::SavedServer saved);

  // Requests a re-render: one per event-loop turn however many requests.
  void notify();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void place_layers();
  void set_page(Page page);
  void set_modal(Modal modal);
  portal::Portal* portal_view() const;
  QWidget* modal_view() const;

  Modal modal_ = modal::None{};
  Page page_ = page::Loading{};
  std::vector<QMetaObject::Connection> subscriptions_;
  ModalBackdrop* focus_;  // the backdrop: takes the focus while a dialog is open
  ViewHandle<settings::SettingsPage> settings_;

  // Widgets of the root view's own, rebuilt at each render.
  QWidget* content_ = nullptr;  // the loading area or the welcome screen, when shown
  QWidget* strip_ = nullptr;    // the window bar strip, when shown
  FrameShape shape_;
  bool render_queued_ = false;
};

}  // namespace kest::app
