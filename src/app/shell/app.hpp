#pragma once
// The main window's root view: the current page (loading, welcome, sign-in,
// portal), one modal slot (join or schedule dialog), an optional settings
// overlay drawn instead of the page, and the subscriptions to the child views
// it made. Child views report back only through their (queued) events.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QMetaObject>

#include "app/meeting/meeting_target.hpp"
#include "app/portal/join_dialog.hpp"
#include "app/portal/portal.hpp"
#include "app/portal/schedule_dialog.hpp"
#include "app/settings/settings_page.hpp"
#include "app/sign_in/sign_in.hpp"
#include "app/store/store.hpp"
#include "app/ui/view.hpp"

namespace kest::app {

class ModalBackdrop;

namespace page {
struct Loading {};
struct Welcome {};
struct SignIn {
  ui::ViewHandle<sign_in::SignIn> view;
};
struct Portal {
  ui::ViewHandle<portal::Portal> view;
};
}  // namespace page
using Page = std::variant<page::Loading, page::Welcome, page::SignIn, page::Portal>;

// The modal slot's values; named `dialog` so that `modal::` always means the
// shared modal frame.
namespace dialog {
struct Join {
  ui::ViewHandle<join_dialog::JoinDialog> view;
};
struct Schedule {
  ui::ViewHandle<schedule_dialog::ScheduleDialog> view;
};
struct None {};
}  // namespace dialog
using Modal = std::variant<dialog::Join, dialog::Schedule, dialog::None>;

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

class KestApp : public ui::View {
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
  ui::ViewHandle<join_dialog::JoinDialog> open_join_dialog(std::optional<std::string> text);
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

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render() override;
  void place_layers();
  void set_page(Page page);
  void set_modal(Modal modal);
  portal::Portal* portal_view() const;
  QWidget* modal_view() const;

  Modal modal_ = dialog::None{};
  Page page_ = page::Loading{};
  std::vector<QMetaObject::Connection> subscriptions_;
  ModalBackdrop* focus_;  // the backdrop: takes the focus while a dialog is open
  ui::ViewHandle<settings::SettingsPage> settings_;

  // Widgets of the root view's own, rebuilt at each render.
  QWidget* content_ = nullptr;  // the loading area or the welcome screen, when shown
  QWidget* strip_ = nullptr;    // the window bar strip, when shown
  QWidget* store_note_ = nullptr;  // while the local store cannot be saved
  std::optional<std::string> store_failure_;
  FrameShape shape_;
};

}  // namespace kest::app
