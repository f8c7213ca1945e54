#pragma once
// The signed-in portal of one server: the main window's page while a user is
// signed in. It holds the page it shows, the last answer of each list, the
// status line, the user's picture and the actions running now, and draws the
// rail, the window bar and the page's body from them. Server work runs on the
// I/O runtime; answers come back to the UI thread and are dropped when the
// portal is gone. Talks to the shell only through `portal_event`. UI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QImage>

#include "app/ui/palette.hpp"
#include "app/portal/login.hpp"
#include "app/portal/portal_event.hpp"
#include "app/portal/portal_state.hpp"
#include "app/portal/row_cache.hpp"
#include "app/portal/services.hpp"
#include "app/ui/view.hpp"

class QLineEdit;
class QScrollArea;

namespace kest::portal {

// A recording being saved: the bytes written so far and the size the server
// listed (0 when unknown).
struct DownloadProgress {
  std::uint64_t received = 0;
  std::int64_t size = 0;
};

// "42%" of a known size, else the megabytes so far ("3.1 MB").
std::string progress_text(const DownloadProgress& progress);

class Portal : public ui::View {
  Q_OBJECT
 public:
  // Loads the user's picture and the home page and starts the refresh ticker.
  explicit Portal(Login login, QWidget* parent = nullptr);
  ~Portal() override;

  const Login& login() const { return login_; }
  const PortalLists& lists() const { return lists_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<QImage>& avatar() const { return avatar_; }
  const Services& services() const { return services_; }
  const std::map<std::string, DownloadProgress>& downloads() const { return downloads_; }
  bool deleting(std::int64_t id) const { return deleting_.contains(id); }
  // The list rows kept between renders.
  RowCache& rows() { return rows_; }

  // ---- operations; each returns at once, its server work runs on ----
  // Loads the current page's list again.
  void reload();
  // Shows `tab`, clears the error line and loads the tab's list.
  void select_tab(PortalTab tab);
  // Loads the picture at `address` (none for an empty one).
  void load_avatar(std::string address);
  // Creates an instant meeting (or theater) and opens its window; a second
  // press while one is being created does nothing.
  void new_meeting(bool theater);
  void open_meeting(const api::Meeting& meeting);
  // Deletes without asking; a second press while it runs does nothing.
  void delete_meeting(const api::Meeting& meeting);
  void copy_meeting_link(const api::Meeting& meeting);
  // Copies the personal meeting's link when there is one.
  void copy_personal_link(const std::optional<api::Meeting>& personal);
  // Saves the recording into the Downloads folder, showing its progress in
  // its row; a second press while it runs does nothing.
  void download_recording(const api::Recording& recording);
  // Sends the sign-out without waiting for it and emits SignedOut.
  void sign_out();
  // The join field's button and Enter: Join with the field's trimmed text.
  void join_from_field();
  // Takes over the account's name, e-mail and avatar address (after the
  // settings page closed), loading the picture first when its address changed.
  void take_account(std::string name, std::string email, std::string avatar);
  // Shows `text` in the status line for 3 seconds, unless replaced.
  void show_status(std::string text);
  // Emits `event` to the shell (tiles and buttons that only ask the shell).
  void request(PortalEvent event);

 signals:
  void portal_event(kest::portal::PortalEvent event);

 protected:
  void render() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start_load(PortalTab tab);
  void apply(LoadAnswer answer);
  void tick();
  void download_progress(const std::string& token, std::uint64_t received);
  QWidget* rail(const palette::Palette& p);
  QWidget* main_column(const palette::Palette& p);
  QWidget* page_body(const palette::Palette& p);
  void place_notice();
  int body_width() const;

  Login login_;
  // The session cookies as the shell last saved them.
  api::CookieJar saved_jar_;
  PortalLists lists_;
  std::optional<std::string> status_;
  std::optional<QImage> avatar_;
  Services services_;
  std::uint32_t ticks_ = 0;
  bool creating_ = false;
  bool stacked_ = false;  // the home page's last layout
  std::set<std::int64_t> deleting_;
  std::map<std::string, DownloadProgress> downloads_;  // by recording token
  RowCache rows_;

  // Kept across renders: the join field (its text and focus) and the page
  // area (its scroll position).
  ui::ViewHandle<QLineEdit> join_input_;
  ui::ViewHandle<QScrollArea> page_;
  QWidget* tree_ = nullptr;    // the rebuilt frame
  QWidget* notice_ = nullptr;  // the floating status pill, when shown
};

}  // namespace kest::portal
