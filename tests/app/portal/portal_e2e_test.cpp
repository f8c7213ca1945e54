// End to end through the program's own root view: a saved sign-in whose
// cookies live in the real credential store starts on the portal with the
// fake server's meetings and recordings; then a meeting is scheduled,
// deleted (once refused), an instant meeting started, a 50 MB recording
// downloaded and the user signs out.
#include <QLineEdit>

#include "app/shell/app.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/portal/portal_fixture.hpp"
#include "app/portal/portal_json.hpp"
#include "app/portal/schedule_dialog.hpp"

namespace kest::portal::testing {
namespace {

using test::Reply;

// The test run's session bus, where the private keyring answers; read before
// any test could replace it.
const QByteArray session_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");

constexpr std::uint64_t recording_size = 50ull * 1000 * 1000;

class PortalEndToEnd : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    qputenv("DBUS_SESSION_BUS_ADDRESS", session_bus);
  }

  app::KestApp* start_signed_in() {
    store::Store saved;
    store::Store::remember(saved.saved, store::SavedServer{.url = server.base(),
                                                           .name = "Example",
                                                           .email = "ann@example.org",
                                                           .display_name = "Ann Lee",
                                                           .jar = {{"sid", "e2e-" + std::to_string(server.port())}}});
    saved.save();
    EXPECT_TRUE(saved.wait_saved(std::chrono::seconds(10)));
    store::Store::install(store::Store::load());
    auto* app = new app::KestApp(app::start_server(store::Store::global().saved));
    app->resize(1180, 760);
    app->show();
    EXPECT_TRUE(wait_until([&] { return portal_of(app) && portal_of(app)->lists().home; }));
    return app;
  }
  static Portal* portal_of(app::KestApp* app) {
    const auto* page = std::get_if<app::page::Portal>(&app->page());
    return page ? page->view.get() : nullptr;
  }
  std::vector<std::string> bodies(std::string_view method, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      if (request.method == method && request.target == target) out.push_back(request.body);
    return out;
  }
};

TEST_F(PortalEndToEnd, FromASavedSignInThroughSchedulingDeletingStartingDownloadingToSigningOut) {
  server.on("GET", "/api/v1/home",
            Reply::json(home_json({{.id = 5, .topic = "Weekly sync"}}, {{.id = 6, .topic = "Office hours", .kind = "anytime", .at = ""}})));
  Reply file;
  file.content_type = "video/webm";
  file.filler_bytes = recording_size;
  server.on("GET", "/r/big.webm", file);
  server.on("GET", "/api/v1/recordings",
            Reply::json(R"({"recordings":[)" + recording_json("big", "All hands", recording_size) + "]}"));
  app::KestApp* app = start_signed_in();
  Portal* portal = portal_of(app);
  ASSERT_NE(portal, nullptr);
  // The saved cookie came from the credential store.
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "sid=e2e-" + std::to_string(server.port()));
  EXPECT_NE(find(app, "up-start-5"), nullptr);
  EXPECT_NE(find(app, "any-delete-6"), nullptr);

  // Schedule: the dialog opens over the portal; its save closes it and reloads the home page.
  server.on("POST", "/meetings", Reply::json(R"({"meeting":)" + meeting_json({.id = 8}) + "}"));
  click(find(app, "top-schedule"));
  auto* dialog = find<schedule_dialog::ScheduleDialog>(app, "schedule-dialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QLineEdit*>("schedule-passcode")->setText("Kx7pQ2mA");
  dialog->findChild<QLineEdit*>("schedule-date")->setText("2026-12-31");
  dialog->findChild<QLineEdit*>("schedule-time")->setText("9:30 AM");
  click(find(dialog, "schedule-save"));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<app::dialog::None>(app->modal()); }));
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 2; }));
  EXPECT_EQ(bodies("POST", "/meetings"),
            std::vector<std::string>{R"({"topic":"Ann Lee's Meeting","passcode":"Kx7pQ2mA","anytime":false,)"
                                     R"("theater":false,"options":{"waiting_room":false},"start":"2026-12-31T09:30",)"
                                     R"("duration":60,"timezone":"Europe/Berlin"})"});

  // Closed without saving: nothing is reloaded.
  click(find(app, "top-schedule"));
  ASSERT_NE(find(app, "schedule-dialog"), nullptr);
  click(find(find(app, "schedule-dialog"), "dialog-close"));
  EXPECT_TRUE(std::holds_alternative<app::dialog::None>(app->modal()));
  EXPECT_EQ(server.count("GET", "/api/v1/home"), 2u);

  // Delete: refused once, then accepted; each reloads.
  server.on("POST", "/meetings/6/delete", Reply::json(R"({"error":"Meeting not found."})", 404))
      .on("POST", "/meetings/6/delete", Reply::json("{}"));
  click(find(app, "any-delete-6"));
  ASSERT_TRUE(wait_until([&] { return portal->status() == "Meeting not found."; }));
  click(find(app, "any-delete-6"));
  ASSERT_TRUE(wait_until([&] { return portal->status() == "Meeting deleted"; }));
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 4; }));

  // An instant meeting opens its window.
  server.on("POST", "/meetings", Reply::json(R"({"meeting":)" + meeting_json({.id = 9, .kind = "instant"}) + "}"));
  click(find(app, "tile-new"));
  ASSERT_TRUE(wait_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<meeting::MeetingWindow*>(w); window && window->target().code == "c9") return true;
    return false;
  }));
  EXPECT_EQ(bodies("POST", "/meetings").back(), R"({"instant":true,"theater":false})");

  // A 50 MB recording: progress in its row, then the whole file under its name, nothing else.
  click(find(app, "nav-recordings"));
  ASSERT_TRUE(wait_until([&] { return portal->lists().recordings.has_value(); }));
  click(find(app, "rec-big"));
  std::set<std::uint64_t> seen;
  ASSERT_TRUE(wait_until([&] {
    if (const auto running = portal->downloads().find("big"); running != portal->downloads().end())
      seen.insert(running->second.received);
    return portal->downloads().empty();
  }));
  const auto saved = downloads() / "All hands 2026-01-15.webm";
  EXPECT_EQ(portal->status(), "Saved to " + saved.string());
  EXPECT_EQ(std::filesystem::file_size(saved), recording_size);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads()), {}), 1);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto n) { return n > 0 && n < recording_size; }))
      << "no progress between start and end";
  EXPECT_EQ(desktop->opened, std::vector<std::filesystem::path>{saved});

  // Sign out: the welcome screen, the sign-in forgotten, the request sent.
  server.on("POST", "/api/v1/sign-out", Reply::json("{}"));
  click(find(app, "account-sign-out"));
  EXPECT_TRUE(std::holds_alternative<app::page::Welcome>(app->page()));
  ASSERT_TRUE(store::Store::global().wait_saved(std::chrono::seconds(10)));
  EXPECT_TRUE(store::Store::load().saved.servers.empty());
  ASSERT_TRUE(wait_until([&] { return server.count("POST", "/api/v1/sign-out") == 1; }));
}

}  // namespace
}  // namespace kest::portal::testing
