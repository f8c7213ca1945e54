/*
 * Exercises the window bar inside a real frameless top-level window, since its buttons and drag
 * region act on the window that holds them. The fixture builds the window but leaves it hidden, so
 * a test can change the bar or the window first and then call show(). Buttons are looked up by
 * object name, and the maximize button changes its name to window-restore, so lookups are repeated
 * after a state change. Tests that depend on the window's actual size wait for the platform, while
 * other effects are expected as soon as the event has been sent.
 */
#include "app/chrome/window_bar.hpp"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/box.hpp"
#include "app/ui/drag_area.hpp"
#include "app/ui/icon.hpp"
#include "app/ui/label.hpp"
#include "app/ui/ui_support.hpp"

namespace kest::chrome {
namespace {

class WindowBarTest : public ui::testing::UiTest {
 protected:
  // A frameless window 800 wide with a 46 px bar, 6 px padding on the right.
  void SetUp() override {
    // Runs first, so the base fixture is ready before any widget is built.
    UiTest::SetUp();
    window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->resize(800, 500);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new WindowBar;
    bar->setFixedHeight(46);
    bar->set_padding(0, 0, 6, 0);
    // The layout makes the bar a child of the window, which then deletes it; the stretch below
    // keeps the bar at the top.
    layout->addWidget(bar);
    layout->addStretch(1);
  }

  // The ASSERT leaves only this helper, not the test that called it.
  void show() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Window buttons from left to right. They are sorted by their place in the window because
  // findChildren follows the object tree, not the screen. The middle area shares the name prefix
  // and has to be left out.
  std::vector<QWidget*> buttons() const {
    std::vector<QWidget*> found;
    for (QWidget* w : bar->findChildren<QWidget*>())
      if (w->objectName().startsWith("window-") && w->objectName() != "window-bar-middle") found.push_back(w);
    std::ranges::sort(found, {}, [](QWidget* w) { return w->mapTo(w->window(), QPoint()).x(); });
    return found;
  }

  static std::vector<QString> names(const std::vector<QWidget*>& widgets) {
    std::vector<QString> out;
    for (QWidget* w : widgets) out.push_back(w->objectName());
    return out;
  }

  // Owns the whole widget tree; `bar` merely points into it and must not be deleted separately.
  std::unique_ptr<QWidget> window;
  WindowBar* bar = nullptr;
};

TEST_F(WindowBarTest, ButtonsAtTheRightEndInOrder) {
  show();
  const auto row = buttons();
  ASSERT_EQ(names(row), (std::vector<QString>{"window-minimize", "window-maximize", "window-close"}));
  for (std::size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ(row[i]->size(), QSize(34, 34));
    auto* disc = row[i]->findChild<ui::Box*>("disc");
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->size(), QSize(24, 24));
    EXPECT_EQ(disc->drawn_radius(), 12);
    // The tolerance leaves room for an alpha rounded to eight bits: 0.1 becomes 26/255, about
    // 0.102.
    EXPECT_NEAR(disc->fill()->alphaF(), 0.1, 0.003);
    auto* icon = disc->findChild<ui::Icon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->name(), row[i]->objectName());
    EXPECT_EQ(icon->icon_size(), 16);
    EXPECT_EQ(icon->color(), p.text);
    if (i > 0) {
      // A button of 34 plus a gap of 3.
      EXPECT_EQ(row[i]->mapTo(window.get(), QPoint()).x() - row[i - 1]->mapTo(window.get(), QPoint()).x(), 37);
    }
  }
  // The padding of 6 puts the right edge of the last button at 794. Three buttons and two gaps
  // take 108, so the first one starts at 686.
  EXPECT_EQ(row.back()->mapTo(window.get(), QPoint()).x() + 34, 800 - 6);
  EXPECT_EQ(row.front()->mapTo(window.get(), QPoint()).x(), 800 - 6 - 3 * 34 - 2 * 3);
}

TEST_F(WindowBarTest, NoButtonsWithoutTrailingControls) {
  bar->set_trailing_controls(false);
  show();
  EXPECT_TRUE(buttons().empty());
  // Switched back on while the window is showing, the buttons must return without an event loop
  // turn. Turning the leading controls off must not affect them.
  bar->set_trailing_controls(true);
  bar->set_leading_controls(false);
  EXPECT_EQ(buttons().size(), 3u);
}

TEST_F(WindowBarTest, MaximizeSwapsToRestoreAndBack) {
  show();
  QTest::mouseClick(bar->findChild<QWidget*>("window-maximize"), Qt::LeftButton);
  EXPECT_TRUE(window->isMaximized());
  // The window reports the maximized state at once, but the button changes only when the window
  // has really grown, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->findChild<QWidget*>("window-restore") != nullptr; }));
  auto* restore = bar->findChild<QWidget*>("window-restore");
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(bar->findChild<QWidget*>("window-maximize"), nullptr);
  EXPECT_EQ(restore->findChild<ui::Icon*>()->name(), "window-restore");
  QTest::mouseClick(restore, Qt::LeftButton);
  EXPECT_FALSE(window->isMaximized());
  // The way back needs no wait: the maximize button is expected right after the click.
  EXPECT_NE(bar->findChild<QWidget*>("window-maximize"), nullptr);
}

TEST_F(WindowBarTest, TheButtonFollowsTheWindowsSizeNotTheStateAskedFor) {
  show();
  window->showMaximized();
  // Asked for, not yet carried out (without a window manager it never is).
  ASSERT_TRUE(window->isMaximized());
  // The two queries differ here: isMaximized() already repeats the request, while
  // shows_maximized() still says no, and the button has to agree with the latter.
  EXPECT_FALSE(ui::shows_maximized(window.get()));
  EXPECT_NE(bar->findChild<QWidget*>("window-maximize"), nullptr);
  EXPECT_EQ(bar->findChild<QWidget*>("window-restore"), nullptr);
  // The platform carries it out: the window covers the screen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui::shows_maximized(window.get()); }));
  EXPECT_NE(bar->findChild<QWidget*>("window-restore"), nullptr);
}

TEST_F(WindowBarTest, DiscFollowsHoverAndPress) {
  show();
  QWidget* button = bar->findChild<QWidget*>("window-minimize");
  auto* disc = button->findChild<ui::Box*>("disc");
  // Sent straight to the button, so the hover does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button, &enter);
  EXPECT_NEAR(disc->fill()->alphaF(), 0.15, 0.003);
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_NEAR(disc->fill()->alphaF(), 0.3, 0.003);
  // The button keeps the press to itself, so no window drag is being prepared.
  EXPECT_FALSE(ui::drag_pending());
}

TEST_F(WindowBarTest, MinimizeAndClose) {
  show();
  QTest::mouseClick(bar->findChild<QWidget*>("window-minimize"), Qt::LeftButton);
  EXPECT_TRUE(window->isMinimized());
  // Brings the window back before the close button is clicked.
  window->showNormal();
  QTest::mouseClick(bar->findChild<QWidget*>("window-close"), Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowBarTest, FixedSizeWindowHasNoMaximizeButton) {
  // Equal minimum and maximum sizes leave nothing to maximize; this is set before the window is
  // first shown.
  window->setFixedSize(800, 500);
  show();
  EXPECT_EQ(names(buttons()), (std::vector<QString>{"window-minimize", "window-close"}));
}

TEST_F(WindowBarTest, WideContentNeverMovesTheButtons) {
  // Far wider than the 800 pixel window, so the middle has to give way instead of pushing the
  // buttons out.
  auto* wide = new ui::Label(QString(400, 'W'));
  bar->add(wide);
  show();
  EXPECT_EQ(wide->parentWidget(), bar->middle());
  const auto row = buttons();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row.back()->mapTo(window.get(), QPoint()).x() + 34, 800 - 6);
  EXPECT_EQ(row.front()->size(), QSize(34, 34));
  // The most that padding, buttons and gaps leave over: 800 - 6 - 102 - 6 = 686.
  EXPECT_LE(bar->middle()->width(), 800 - 6 - 3 * 34 - 2 * 3);
}

TEST_F(WindowBarTest, DragRegionPressesAndDoublePress) {
  show();
  QWidget* middle = bar->middle();
  // The point is relative to the middle area and lies on its empty part. A press alone only
  // prepares a drag, and the release cancels it.
  QTest::mousePress(middle, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_TRUE(ui::drag_pending());
  QTest::mouseRelease(middle, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_FALSE(ui::drag_pending());

  // The double press maximizes the window and must leave no drag prepared by its own presses.
  QTest::mouseDClick(middle, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_TRUE(window->isMaximized());
  EXPECT_FALSE(ui::drag_pending());

  // A press on a window button never reaches the drag region.
  QTest::mousePress(bar->findChild<QWidget*>("window-close"), Qt::LeftButton);
  EXPECT_FALSE(ui::drag_pending());
}

TEST_F(WindowBarTest, EdgeBandsAroundTheWindowWhileNotMaximized) {
  show();
  // Direct children only, so their geometry is in window coordinates and can be joined into one
  // region.
  const auto bands = window->findChildren<QWidget*>("edge-band", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(bands.size(), 8);
  QRegion covered;
  for (QWidget* band : bands) {
    EXPECT_TRUE(band->isVisible());
    covered += band->geometry();
  }
  // The four corners and a point on each side. Coordinates start at 0, so the last pixels of an
  // 800 x 500 window are 799 and 499.
  for (const QPoint corner : {QPoint(0, 0), QPoint(799, 0), QPoint(0, 499), QPoint(799, 499), QPoint(400, 0),
                              QPoint(0, 250), QPoint(799, 250), QPoint(400, 499)})
    EXPECT_TRUE(covered.contains(corner)) << corner.x() << "," << corner.y();
  EXPECT_FALSE(covered.contains(QPoint(400, 250)));
  window->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui::shows_maximized(window.get()); }));
  // The pointers from before are used again, so the bands must be hidden here, not deleted.
  for (QWidget* band : bands) EXPECT_FALSE(band->isVisible());
}

}  // namespace
}  // namespace kest::chrome
