#pragma once
// Shared by the root view's tests: an installed palette and an empty store
// in a private folder, and helpers to find and click widgets by id.

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/shell/app.hpp"
#include "app/ui/palette.hpp"
#include "app/top_level_widgets.hpp"
#include "app/store/store.hpp"

namespace kest::app::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    qputenv("KEST_CONFIG_DIR", config_.path().toUtf8());
    // The root view's tests keep cookies in memory: no session bus, so no
    // credential store (the end-to-end tests use the real one).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kest-no-session-bus");
    palette::Palette::install(nullptr);
    store::Store::install(store::Store{});
  }
  void TearDown() override {
    kest::testing::delete_top_level_widgets();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A shown root view of the main window's size.
  KestApp* make_app(std::optional<store::SavedServer> saved = std::nullopt) {
    auto* app = new KestApp(std::move(saved));
    app->resize(1180, 760);
    app->show();
    settle();
    return app;
  }

  // Runs the queued events (child view events, re-renders).
  static void settle() {
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  static T* find(QWidget* root, const char* id) {
    return root->findChild<T*>(id);
  }

  static void click(QWidget* widget, QPoint at = {}) {
    ASSERT_NE(widget, nullptr);
    if (at.isNull()) at = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    settle();
  }

  QTemporaryDir config_;
};

}  // namespace kest::app::testing
