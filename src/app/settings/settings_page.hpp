#pragma once
// The settings page: the view the shell shows as its settings overlay, opened
// from the welcome screen (no Login: only this computer's preferences) or from
// the portal (with its Login). It holds the loaded settings document, the
// selected section, the text inputs, the error and status lines and the small
// state the sections keep between renders; every server change goes through
// `submit`. Its render is the frame (rail, header, notes) around the pane of
// the selected section; the sections are free functions of their own files
// (sections.hpp). UI thread only; requests and the device search run on the
// I/O runtime and their answers are dropped once the page is gone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/portal/login.hpp"
#include "app/settings/devices.hpp"
#include "app/settings/inputs.hpp"
#include "app/settings/path_prompt.hpp"
#include "app/settings/section.hpp"
#include "app/ui/box.hpp"
#include "app/ui/label.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/view.hpp"
#include "core/api/records.hpp"

class QScrollArea;

namespace kest::settings {

struct AvatarPicture;

// 0 sign out, 1 close.
enum class SettingsEvent : std::uint8_t { SignOut = 0, Close = 1 };

class SettingsPage : public ui::View {
  Q_OBJECT
 public:
  // A save's success action, run on the UI thread with the answer.
  using OnSuccess = std::function<void(SettingsPage& page, const api::Json& answer)>;
  using UrlOpener = std::function<void(const QString& address)>;

  // With a `Login`, starts loading the settings document at once; always
  // starts the device search on `devices`.
  explicit SettingsPage(std::optional<portal::Login> login, QWidget* parent = nullptr,
                        std::shared_ptr<DeviceSource> devices = system_devices());

  // ---- state the frame and the sections read ----
  const std::optional<portal::Login>& login() const { return login_; }
  const std::optional<api::Settings>& document() const { return document_; }
  // The page's own copy, which some actions change before they save.
  std::optional<api::Settings>& document_copy() { return document_; }
  // The account part of the loaded document; none until it has loaded.
  std::optional<api::SettingsAccount> account() const;
  bool administrator() const { return document_ && document_->admin.has_value(); }
  SettingsSection section() const { return section_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& status() const { return status_; }
  void set_error(std::optional<QString> text) { error_ = std::move(text); }
  void set_status(std::optional<QString> text) { status_ = std::move(text); }
  const std::optional<api::ServerOverview>& overview() const { return overview_; }
  const std::optional<Devices>& devices() const { return devices_; }
  // The fifteen inputs; made by the first render (stops the process before).
  SettingsInputs& inputs() const;
  // Gives `input` the keyboard focus once the next render has placed it.
  void focus_after_render(QLineEdit* input) { focus_next_ = input; }
  // The one unfolded choice list, by its key.
  const std::optional<QString>& open_choice() const { return open_choice_; }
  void set_open_choice(std::optional<QString> key) { open_choice_ = std::move(key); }

  // State of the account and users sections, kept between renders: the
  // user whose reset box is open, the user and the live meeting whose
  // removal asks for a second click, and the add-user form's two flags.
  std::optional<std::int64_t> reset_user;
  std::optional<std::int64_t> confirm_delete;
  std::optional<std::int64_t> confirm_end;
  bool temporary = true;
  bool send_details = false;
  // A password the server made, put into its box by the next render.
  std::optional<std::string> pending_password;

  // The signed-in user's picture, replaced by each fetch; none until then.
  const std::shared_ptr<const AvatarPicture>& avatar_picture() const { return avatar_picture_; }
  void set_avatar_picture(std::shared_ptr<const AvatarPicture> picture) { avatar_picture_ = std::move(picture); }
  // The open-file dialog (tests answer it themselves) and whether it is up.
  PathPrompt& path_prompt() const { return *path_prompt_; }
  void set_path_prompt(std::shared_ptr<PathPrompt> prompt) { path_prompt_ = std::move(prompt); }
  bool avatar_prompt_open() const { return avatar_prompt_open_; }
  void set_avatar_prompt_open(bool open) { avatar_prompt_open_ = open; }

  // ---- operations ----
  // Starts one load of the settings document (nothing without a Login).
  void reload();
  void select_section(SettingsSection section);
  // Changes one account preference ("prefs") or meeting default (any other
  // group) in the page's copy, then sends it.
  void save_setting(const std::string& group, const std::string& key, api::Json value);
  // The one road of every server change: posts `body` to `path` off the UI
  // thread; a failure shows its text and reloads, a success runs `on_success`.
  void submit(std::string path, api::Json body, OnSuccess on_success);
  // `submit` for the buttons of the account, users and overview sections:
  // while a request to the same path is still on its way, a second press
  // sends nothing.
  void submit_once(std::string path, api::Json body, OnSuccess on_success);
  // `submit` for edits that carry a new value (a zone, a password): while a
  // request to the same path is on its way, the newest body waits behind it
  // (replacing any earlier waiting one) and is sent when it ends; only the
  // last request's outcome is shown.
  void submit_latest(std::string path, api::Json body, OnSuccess on_success);
  // The marks behind that: `claim` is false while `key` is claimed already.
  bool claim(const std::string& key) { return requests_in_flight_.insert(key).second; }
  void release(const std::string& key) { requests_in_flight_.erase(key); }
  // Whether a `submit_once` to `path` is on its way.
  bool sending(const std::string& path) const { return requests_in_flight_.contains("POST " + path); }
  // Applies a finished settings load.
  void settings_loaded(std::expected<api::Settings, api::ApiError> outcome);
  // Applies a finished overview load; schedules the next one.
  void overview_loaded(std::expected<api::ServerOverview, api::ApiError> outcome);
  // Drops the running overview loop and, while the Overview is selected,
  // starts a new one with a request at once.
  void restart_overview();

  void save_mail();
  void send_test_mail();
  void toggle_registration(bool shown);
  void disable_turnstile();
  void set_mail_security(const std::string& value);

  // Opens an address in the browser; tests replace the opener.
  void open_url(const QString& address) const { url_opener_(address); }
  void set_url_opener(UrlOpener opener) { url_opener_ = std::move(opener); }

  void close_page() { emit settings_event(SettingsEvent::Close); }
  void sign_out() { emit settings_event(SettingsEvent::SignOut); }

  // How long the overview waits after each answer before it asks again
  // (15 s; tests shorten it).
  void set_overview_interval(std::chrono::milliseconds interval);

 signals:
  void settings_event(kest::settings::SettingsEvent event);

 protected:
  void render() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void send(std::string path, api::Json body, OnSuccess on_success, std::optional<std::string> busy_key);
  void load_devices(std::shared_ptr<DeviceSource> source);
  void load_overview();
  void fill_inputs();
  void on_input_event(InputGroup group, InputEvent event);
  void save_name();
  void save_limits();
  void build_frame(const palette::Palette& p);
  QWidget* build_rail_list(const palette::Palette& p);
  QWidget* rail_button(const palette::Palette& p, SettingsSection section);
  QWidget* build_pane(const palette::Palette& p);
  // The signed-in account's card at the rail's foot.
  QWidget* account_menu(const palette::Palette& p);

  std::optional<portal::Login> login_;
  std::optional<api::Settings> document_;
  SettingsSection section_;
  std::optional<QString> error_;
  std::optional<QString> status_;
  std::optional<api::ServerOverview> overview_;
  // Each overview load carries the generation it was started in; choosing
  // another section or releasing the page moves on, and a load of an older
  // generation is dropped: that is how a held load is cancelled.
  std::uint64_t overview_generation_ = 0;
  QTimer overview_timer_;
  std::chrono::milliseconds overview_interval_{15000};
  std::optional<Devices> devices_;
  std::unique_ptr<SettingsInputs> inputs_;
  std::optional<QString> open_choice_;
  std::shared_ptr<const AvatarPicture> avatar_picture_;
  std::shared_ptr<PathPrompt> path_prompt_;
  bool avatar_prompt_open_ = false;
  QPointer<QLineEdit> focus_next_;
  // The requests of `submit_once` (and the made-password request) on their
  // way.
  std::set<std::string> requests_in_flight_;
  // The newest edit of `submit_latest` per busy key, waiting for the running
  // request to end.
  struct Waiting {
    std::string path;
    api::Json body;
    OnSuccess on_success;
  };
  std::map<std::string, Waiting> waiting_;
  UrlOpener url_opener_;
  bool rendering_ = false;

  // The frame is built once; renders refill its slots, so the window bars
  // and the scroll positions stay.
  bool frame_built_ = false;
  QScrollArea* rail_scroll_ = nullptr;
  QScrollArea* pane_scroll_ = nullptr;
  ui::Box* about_slot_ = nullptr;
  ui::Box* account_slot_ = nullptr;
  ui::Label* title_ = nullptr;
};

// The signed-in server's address for display: no scheme, no trailing "/";
// none without a Login.
std::optional<QString> display_address(const std::optional<portal::Login>& login);

}  // namespace kest::settings
