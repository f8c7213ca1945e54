// A whole meeting through the program's own launch step, with real media: the
// fake Kest server answers the meeting with the address of the fake media
// server and a token it accepts, and a bot there publishes its camera. A guest
// joins by ID from the welcome screen, sees the bot's camera on the stage,
// chats, reacts and closes the window; the test reads what both servers got.
#include <gtest/gtest.h>

// Before Qt, which defines "slots".
#include "fake_media_server/fake_media_server.hpp"

#include <algorithm>
#include <cstdlib>

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTemporaryDir>

#include "app/meeting/leave_tasks.hpp"
#include "app/meeting/meeting_fixture.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "app/portal/join_dialog.hpp"
#include "app/shell/app.hpp"
#include "app/shell/launch.hpp"
#include "app/top_level_widgets.hpp"
#include "app/ui/label.hpp"

namespace kest::meeting::testing {
namespace {

constexpr const char* code = "123456789";
constexpr const char* identity = "bo";
constexpr std::uint32_t bot_colour = 0xE02020;

// Runs the queued events (child view events, re-renders).
void settle() {
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
}

// Lossy video through the server and two colour conversions: within a tenth
// of each channel's range.
::testing::AssertionResult near(const std::optional<QColor>& seen, std::uint32_t rgb) {
  if (!seen) return ::testing::AssertionFailure() << "no picture in the tile";
  const int red = int(rgb >> 16 & 0xFF), green = int(rgb >> 8 & 0xFF), blue = int(rgb & 0xFF);
  if (std::abs(seen->red() - red) <= 25 && std::abs(seen->green() - green) <= 25 &&
      std::abs(seen->blue() - blue) <= 25)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "saw " << seen->red() << "," << seen->green() << "," << seen->blue();
}

class MeetingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    qputenv("KEST_CONFIG_DIR", folder_.path().toUtf8());
    // Media only over loopback, and a camera that needs no device.
    qputenv("KEST_ICE_ADDRESSES", "127.0.0.1");
    qputenv("KEST_FAKE_CAMERA", "1");
    app::launch();
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* root = window->findChild<app::KestApp*>()) app_ = root;
    ASSERT_NE(app_, nullptr);
    settle();
  }
  void TearDown() override {
    kest::testing::delete_top_level_widgets();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The Kest server of the meeting: its media address is the fake media
  // server's port on the Kest server's own host.
  void script_meeting() {
    const std::string path = std::string("/api/m/") + code;
    kest_.on("GET", "/api/v1/hello", Reply::json(hello_json));
    kest_.on("GET", std::string("/api/v1/m/") + code,
             Reply::json(std::string(R"({"code":")") + code +
                         R"(","pretty":"123 456 789","topic":"Standup","host":"Ann","needsPasscode":false,)"
                         R"("owner":false,"signedIn":false,"name":"","signalPort":)" +
                         std::to_string(media_.port()) +
                         R"(,"hostVideo":true,"participantVideo":true,"muteOnEntry":false})"));
    kest_.on("POST", path + "/join",
             Reply::json(R"({"state":"in","token":")" + media_.token("room", identity, "Bo Guest") +
                         R"(","room":"room","identity":")" + identity + R"(","message":""})"));
    kest_.on("POST", path + "/presence", Reply::json("{}"));
    kest_.on("POST", path + "/do", Reply::json("{}"));
    kest_.on("GET", path + "/chat",
             Reply::json(R"({"messages":[)" + chat_json(1, "bot", "Hi from the bot") + "]}"));
    kest_.on("POST", path + "/chat", Reply::json(R"({"message":)" + chat_json(2, identity, "Hello, Bot") + "}"));
  }

  QWidget* find(QWidget* root, const char* id) const { return root->findChild<QWidget*>(id); }
  static void press(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }

  // Runs events until `done` holds; false after `within`.
  template <class Done>
  static bool wait_until(Done done, std::chrono::milliseconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    settle();
    return true;
  }

  // Joins by ID as a guest from the welcome screen: the meeting window it opens.
  MeetingWindow* join_from_welcome() {
    press(find(app_, "welcome-join"));
    auto* dialog = app_->findChild<join_dialog::JoinDialog*>("join-dialog");
    if (!dialog) return nullptr;
    dialog->findChild<QLineEdit*>("join-link")->setText("123-456-789");
    dialog->findChild<QLineEdit*>("join-server")->setText(QString::fromStdString(kest_.base()));
    dialog->findChild<QLineEdit*>("join-name")->setText("Bo Guest");
    settle();
    press(find(app_, "join-submit"));
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<MeetingWindow*>(widget); window && window->isVisible()) return window;
    return nullptr;
  }

  // The bot's tile colour as the stage draws it: a quarter into its tile,
  // read from the stage's own picture.
  static std::optional<QColor> bot_tile_colour(StageWidget& stage) {
    for (const TileScene& tile : stage.scene().tiles) {
      if (tile.key != "bot" || tile.picture.isNull()) continue;
      const QImage shot = stage.grab().toImage();
      const QPoint at = (tile.rect.topLeft() + QPointF(tile.rect.width() / 4, tile.rect.height() / 4)).toPoint();
      return shot.pixelColor(at * shot.devicePixelRatio());
    }
    return std::nullopt;
  }

  // The lines of the Kest server's meeting requests, in order, as "METHOD path body".
  std::vector<std::string> meeting_requests() const {
    std::vector<std::string> lines;
    for (const auto& request : kest_.requests())
      if (request.path().starts_with("/api/m/")) lines.push_back(request.method + " " + request.path() + " " + request.body);
    return lines;
  }

  std::vector<::livekit::DataPacket> data_sent() const {
    const auto records = media_.records();
    const auto found = records.find(identity);
    return found == records.end() ? std::vector<::livekit::DataPacket>{} : found->second.data;
  }

  QTemporaryDir folder_;
  test::FakeMediaServer media_;
  FakeKestServer kest_;
  app::KestApp* app_ = nullptr;
};

TEST_F(MeetingEndToEnd, AGuestSeesTheBotsCameraChatsReactsAndLeaves) {
  media_.add_bot("room", {.identity = "bot", .name = "Bot", .camera = true, .colour = bot_colour});
  script_meeting();

  MeetingWindow* opened = join_from_welcome();
  ASSERT_NE(opened, nullptr);
  QPointer<MeetingWindow> window(opened);
  MeetingView& view = window->view();
  const auto in_call = [&] { return std::holds_alternative<phase::InCall>(view.state().phase); };
  // Entered at once, or from the pre-join screen.
  ASSERT_TRUE(wait_until([&] { return in_call() || find(window, "join-now") != nullptr; }));
  if (!in_call()) press(find(window, "join-now"));
  ASSERT_TRUE(wait_until(in_call));
  ASSERT_TRUE(wait_until([&] { return media_.participants("room") == std::vector<std::string>{"bot", identity}; }));
  ASSERT_TRUE(wait_until([&] { return kest_.count("POST", "/api/m/123456789/presence") == 1; }));

  // The bot's camera on the stage, in its colour.
  auto* stage = window->findChild<StageWidget*>();
  ASSERT_NE(stage, nullptr);
  std::optional<QColor> seen;
  wait_until([&] { return near(seen = bot_tile_colour(*stage), bot_colour); });
  EXPECT_TRUE(near(seen, bot_colour));
  const QString folder = QDir::currentPath() + "/screenshots/meeting_e2e";
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(window->grab().save(folder + "/call_with_bot.png"));

  // Chat: the history, the user's message through the server, and one the
  // server hands on through the media server as the Kest server does.
  press(find(window, "btn-chat"));
  ASSERT_TRUE(wait_until([&] { return window->findChild<QLineEdit*>("chat-input") != nullptr; }));
  ASSERT_TRUE(wait_until([&] { return view.state().chat.contains(1); }));
  auto* input = window->findChild<QLineEdit*>("chat-input");
  input->setText("Hello, Bot");
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return view.state().chat.contains(2); }));
  media_.send_data("room", {.payload = R"({"type":"chat","message":)" + chat_json(3, "bot", "Welcome, Bo") + "}",
                            .topic = "kest"});
  ASSERT_TRUE(wait_until([&] { return view.state().chat.contains(3); }));
  QStringList bodies;
  ASSERT_TRUE(wait_until([&] {
    bodies.clear();
    for (const auto* label : window->findChildren<ui::Label*>("chat-body")) bodies << label->text();
    return bodies.size() == 3;
  }, 5s));
  EXPECT_EQ(bodies, (QStringList{"Hi from the bot", "Hello, Bot", "Welcome, Bo"}));

  // A reaction from the bar goes out as the exact packet. Lossy packets may
  // be lost: pressed again, a few times at most, until the server has one.
  for (int attempt = 0; attempt < 5 && data_sent().empty(); ++attempt) {
    press(find(window, "btn-react"));
    press(find(window, "react-1"));
    media_.wait_for([](const test::Records& records) {
      const auto found = records.find(identity);
      return found != records.end() && !found->second.data.empty();
    }, 3s);
  }
  const auto packets = data_sent();
  ASSERT_FALSE(packets.empty());
  for (const auto& packet : packets) {
    EXPECT_EQ(packet.kind(), ::livekit::DataPacket::LOSSY);
    EXPECT_EQ(packet.user().topic(), "reaction");
    EXPECT_EQ(packet.user().payload(), "{\"emoji\":\"\U0001F44D\"}");
    EXPECT_TRUE(packet.user().destination_identities().empty());
    EXPECT_TRUE(packet.destination_identities().empty());
  }

  // Closing the window: leave, then absence, then the media server sees the
  // user go.
  window->close();
  ASSERT_TRUE(wait_until([&] { return kest_.count("POST", "/api/m/123456789/presence") == 2; }));
  ASSERT_TRUE(wait_until([&] { return media_.participants("room") == std::vector<std::string>{"bot"}; }));
  EXPECT_TRUE(wait_for_leave_tasks(5s));
  const auto records = media_.records();
  ASSERT_TRUE(records.contains(identity));
  EXPECT_TRUE(std::ranges::any_of(records.at(identity).requests, [](const auto& r) { return r.has_leave(); }));
  // The presence report and the history load start together: either may come first.
  std::vector<std::string> sent = meeting_requests();
  ASSERT_GE(sent.size(), 3u);
  std::sort(sent.begin() + 1, sent.begin() + 3);
  EXPECT_EQ(sent,
            (std::vector<std::string>{
                R"(POST /api/m/123456789/join {"name":"Bo Guest","pwd":""})",
                "GET /api/m/123456789/chat ",
                R"(POST /api/m/123456789/presence {"here":true})",
                R"(POST /api/m/123456789/chat {"to":"everyone","body":"Hello, Bot"})",
                R"(POST /api/m/123456789/do {"action":"leave"})",
                R"(POST /api/m/123456789/presence {"here":false})",
            }));
}

}  // namespace
}  // namespace kest::meeting::testing
