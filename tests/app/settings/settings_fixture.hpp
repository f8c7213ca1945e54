#pragma once
// Shared by the settings page's tests: settings documents as the server
// sends them, a scripted device source, and a page opened against the fake
// Kest server.

#include <chrono>
#include <string>

#include <QLineEdit>
#include <QTest>

#include "app/app_test_support.hpp"
#include "app/settings/settings_page.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::settings::testing {

using namespace std::chrono_literals;
using kest::test::FakeKestServer;
using kest::test::Reply;

// Stands in for the computer's devices where a test needs fixed lists.
class ScriptedDevices : public DeviceSource {
 public:
  explicit ScriptedDevices(Devices devices) : devices_(std::move(devices)) {}
  Devices list() override { return devices_; }

 private:
  Devices devices_;
};

// Stands in for the open-file dialog: counts what it is asked and answers
// when the test says so (at once when `answer_now` holds an answer).
class ScriptedPathPrompt : public PathPrompt {
 public:
  void ask(QWidget*, const PathPromptOptions& options, PathAnswer answer) override {
    ++asked;
    last_options = options;
    pending = std::move(answer);
    if (answer_now) answer_with(*answer_now);
  }
  void answer_with(std::optional<std::vector<QString>> paths) {
    if (auto reply = std::exchange(pending, {})) reply(std::move(paths));
  }

  int asked = 0;
  PathPromptOptions last_options;
  PathAnswer pending;
  std::optional<std::optional<std::vector<QString>>> answer_now;
};

inline const char* admin_part(bool with_mail = true) {
  return with_mail
             ? R"(,"admin":{"registration":false,"workerMinutes":60,"maxParticipants":-5,"users":[
                 {"id":7,"name":"Ann Lee","email":"ann@example.org","admin":true,"joined":"2024-03-01",
                  "meetings":12,"you":true,"temporaryPassword":false},
                 {"id":42,"name":"Bo Berg","email":"bo@example.org","admin":true,"joined":"2025-01-09",
                  "meetings":1,"you":false,"temporaryPassword":false},
                 {"id":-3,"name":"Cy Dunn","email":"cy@example.org","admin":false,"joined":"yesterday",
                  "meetings":0,"you":false,"temporaryPassword":true}],
                 "turnstile":{"on":true,"site_key":"0x4AAA","secret_hint":"b7f1"},"newPassword":"made-pw-1",
                 "mail":{"host":"smtp.kest.test","port":"587","security":"starttls","username":"mailer",
                         "from":"Kest <kest@kest.test>","hasPassword":true,"links":"https://kest.test","on":true}})"
             : R"(,"admin":{"registration":true,"workerMinutes":0,"maxParticipants":50,"users":[],
                 "turnstile":{"on":false}})";
}

// A settings document; `admin` is "" or an admin_part().
inline std::string settings_document(const std::string& admin = "", const std::string& name = "Ann Lee") {
  return R"({"account":{"id":7,"name":")" + name +
         R"(","email":"ann@example.org","admin":false,"avatar":"/avatars/7.png",
      "timezone":"America/New_York","pmi":"4815162342","hostKey":"927361","since":"March 2024"},
    "defaults":{"waiting_room":true,"share":"all","chat":"everyone-else","mute_on_entry":"yes"},
    "prefs":{"mirror":true,"gallery_size":36,"hd":false},
    "optionLabels":{"waiting_room":"Waiting room","join_before_host":"Join before the host"},
    "prefLabels":{"mirror":"Mirror my video","hd":"Send HD video"},
    "timezones":["Europe/Berlin","America/New_York","America/Argentina/Buenos_Aires","UTC"],
    "version":"2.4.1")" +
         admin + "}";
}

inline std::string overview_document() {
  return R"({"version":"2.4.1","totals":{"users":12,"meetings":40,"sessions_week":9,"minutes":320,
    "recordings":1572864,"uploads":0},
    "live":[{"id":1,"topic":"Standup","code":"abc","host":"Ann","started":"2026-12-17T08:00:00Z","present":3},
            {"id":2,"topic":"Review","code":"def","host":"Bo","started":"2026-12-17T08:10:00Z","present":4}]})";
}

inline portal::Login login_for(const std::string& url) {
  api::Me user;
  user.id = 7;
  user.name = "Ann Lee";
  user.email = "ann@example.org";
  return portal::Login{.server_name = "Test", .user = user, .client = api::ApiClient(url, {{"sid", "s1"}})};
}

inline Devices two_of_each() {
  return {.cameras = {{"fake", "Test camera"}, {"/dev/video4", "Desk camera"}},
          .microphones = {{"mic-a", "Headset microphone"}, {"index:1", "Line in"}},
          .speakers = {{"spk-a", "Speakers"}}};
}

// Runs the event loop until `condition` holds, for at most `within`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

class SettingsTest : public app::testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    server_.on("GET", "/api/v1/hello",
               Reply::json(R"({"app":"kest","name":"Test","version":"2","csrf":"t1","me":null,)"
                           R"("registration":false,"setup":false})"));
  }

  // A shown page of the main window's size, signed in to the fake server
  // (or not), its first load answered when there is one.
  SettingsPage* open_page(bool signed_in, Devices devices = two_of_each()) {
    std::optional<portal::Login> login;
    if (signed_in) login = login_for(server_.base());
    page_ = new SettingsPage(std::move(login), nullptr, std::make_shared<ScriptedDevices>(std::move(devices)));
    page_->set_url_opener([this](const QString& address) { opened_.push_back(address); });
    page_->resize(1180, 760);
    page_->show();
    EXPECT_TRUE(wait_until([&] { return page_->devices().has_value(); }));
    if (signed_in) {
      EXPECT_TRUE(wait_until([&] { return page_->document().has_value() || page_->error().has_value(); }));
    }
    settle();
    return page_;
  }

  template <typename T = QWidget>
  T* find(const char* id) const {
    return page_->findChild<T*>(id);
  }
  template <typename T = QWidget>
  T* find(const QString& id) const {
    return page_->findChild<T*>(id);
  }

  void click_id(const QString& id) {
    QWidget* widget = find(id);
    ASSERT_NE(widget, nullptr) << id.toStdString();
    click(widget);
  }

  // Waits for the n-th POST to `path` and gives its body.
  std::string posted(const std::string& path, std::size_t n = 1, std::chrono::seconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& request : server_.requests()) {
        if (request.method == "POST" && request.path() == path && ++seen == n) return request.body;
      }
      QTest::qWait(10);
    }
    return "<no request>";
  }

  std::size_t count(const char* method, const char* path) const { return server_.count(method, path); }

  // Waits until the page's status or error line reads `text`.
  static bool line_reads(const std::optional<QString>& line, const char* text) { return line && *line == text; }

  FakeKestServer server_;
  SettingsPage* page_ = nullptr;
  std::vector<QString> opened_;
};

}  // namespace kest::settings::testing
