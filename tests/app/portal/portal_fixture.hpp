#pragma once
// Shared by the portal's tests: a portal (or schedule dialog) against the
// fake Kest server, on a fixed clock, with timers the test fires by hand and
// a desktop whose Downloads folder is private and whose opener only records.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"
#include "app/portal/portal.hpp"
#include "app/store/store.hpp"
#include "app/top_level_widgets.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::portal::testing {

using namespace std::chrono_literals;

// Timers that fire only when the test moves the clock on.
class ManualTimers : public Timers {
 public:
  void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
    pending_.push_back({now_ + delay, QPointer<QObject>(context), std::move(fire)});
  }
  // Moves the time on by `step`, firing what falls due in time order.
  void advance(std::chrono::milliseconds step) {
    const auto until = now_ + step;
    while (true) {
      auto next = std::min_element(pending_.begin(), pending_.end(),
                                   [](const Pending& a, const Pending& b) { return a.due < b.due; });
      if (next == pending_.end() || next->due > until) break;
      Pending due = std::move(*next);
      pending_.erase(next);
      now_ = due.due;
      if (due.context) due.fire();
    }
    now_ = until;
  }

 private:
  struct Pending {
    std::chrono::milliseconds due;
    QPointer<QObject> context;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Pending> pending_;
};

class RecordingDesktop : public Desktop {
 public:
  explicit RecordingDesktop(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path downloads_folder() override { return folder_; }
  void open_file(const std::filesystem::path& path) override { opened.push_back(path); }
  std::vector<std::filesystem::path> opened;

 private:
  std::filesystem::path folder_;
};

// Monday 14 December 2026, 13:05 in Berlin.
inline ui::SysSeconds fixed_now() {
  return ui::SysSeconds{date::sys_days{date::year{2026} / 12 / 14}} + std::chrono::hours{12} + std::chrono::minutes{5};
}

class PortalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    ASSERT_TRUE(config_.isValid() && downloads_.isValid());
    qputenv("KEST_CONFIG_DIR", config_.path().toUtf8());
    palette::Palette::install(nullptr);
    store::Store::install(store::Store{});
    // Posts fetch their CSRF token here first; a saved session finds its user.
    server.on("GET", "/api/v1/hello",
              test::Reply::json(R"({"app":"kest","name":"Example","version":"1","csrf":"t1","me":)"
                                R"({"id":7,"name":"Ann Lee","email":"ann@example.org","admin":false,"avatar":""},)"
                                R"("registration":false,"setup":false})"));
    timers = std::make_shared<ManualTimers>();
    desktop = std::make_shared<RecordingDesktop>(downloads_.path().toStdString());
    Services::install(
        Services{.clock = ui::LocalClock::fixed(fixed_now(), "Europe/Berlin"), .timers = timers, .desktop = desktop});
  }
  void TearDown() override {
    Services::install(Services::system());
    kest::testing::delete_top_level_widgets();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  Login login(std::string avatar = "") const {
    api::Me user;
    user.id = 7;
    user.name = "Ann Lee";
    user.email = "ann@example.org";
    user.avatar = std::move(avatar);
    return Login{.server_name = "Example", .user = user, .client = api::ApiClient(server.base(), {{"sid", "s1"}})};
  }

  // A shown portal of the main window's size; its events are collected.
  Portal* make_portal(Login with) {
    auto* portal = new Portal(std::move(with));
    QObject::connect(portal, &Portal::portal_event, portal, [this](PortalEvent event) { events.push_back(event); });
    portal->resize(1180, 760);
    portal->show();
    settle();
    return portal;
  }
  Portal* make_portal() { return make_portal(login()); }

  static void settle() {
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  }
  // Runs the event loop until `done` holds; false after 20 s.
  static bool wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 20000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    settle();
    return true;
  }
  template <typename T = QWidget>
  static T* find(QWidget* root, const QString& id) {
    return root->findChild<T*>(id);
  }
  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }

  std::filesystem::path downloads() const { return downloads_.path().toStdString(); }

  test::FakeKestServer server;
  std::shared_ptr<ManualTimers> timers;
  std::shared_ptr<RecordingDesktop> desktop;
  std::vector<PortalEvent> events;

 private:
  QTemporaryDir config_;
  QTemporaryDir downloads_;
};

}  // namespace kest::portal::testing
