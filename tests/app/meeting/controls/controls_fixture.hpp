#pragma once
// Shared by the widget tests of the meeting controls: fonts and palette,
// a handler that records every control action as text, and helpers to find
// and press widgets by id.
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/meeting/controls/toolbar.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/label.hpp"
#include "app/ui/palette.hpp"
#include "app/meeting/controls/controls_text.hpp"

namespace kest::meeting::testing {

class ControlsWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    palette::Palette::install(nullptr);
    p = palette::Palette::global();
  }
  // Only the windows the test showed: widgets a test keeps between renders
  // are top-level while detached, and stay its own.
  void TearDown() override {
    for (const QPointer<QWidget>& window : windows_) delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ControlHandler recorder() {
    return [this](const ControlAction& action, QWidget*) { actions.push_back(action_text(action)); };
  }

  // Shows `widget` in a window of `size` (its preferred size when empty).
  QWidget* show(QWidget* widget, QSize size = {}) {
    auto* window = new QWidget;
    windows_.emplace_back(window);
    widget->setParent(window);
    if (size.isEmpty()) size = widget->sizeHint().expandedTo(widget->minimumSizeHint());
    window->resize(size);
    widget->resize(size);
    window->show();
    settle();
    return window;
  }

  static void settle() {
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  static T* find(QWidget* root, const QString& id) {
    return root->findChild<T*>(id);
  }

  static void click(QWidget* widget, QPoint at = {}, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(widget, nullptr);
    if (at.isNull()) at = widget->rect().center();
    QTest::mouseClick(widget, button, {}, at);
    settle();
  }

  // The texts of the labels inside `widget`, in tree order.
  static std::vector<std::string> texts(QWidget* widget) {
    std::vector<std::string> out;
    for (auto* label : widget->findChildren<ui::Label*>()) out.push_back(label->text().toStdString());
    return out;
  }

  static bool shows(QWidget* widget, const std::string& text) {
    const auto all = texts(widget);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  palette::Palette p;
  std::vector<std::string> actions;
  std::vector<QPointer<QWidget>> windows_;
};

}  // namespace kest::meeting::testing
