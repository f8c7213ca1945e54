/*
 * Checks the palette's colours against a table, then follows them into the kit theme, Qt's own
 * font and palette, and the style sheets on single widgets. The fixture has installed the theme
 * before a test body runs, so most tests only read the global state. The later tests grab real
 * widgets and compare single pixels with the theme, which shows that a sheet is applied and not
 * just set.
 */
#include "app/ui/palette.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/ui_support.hpp"

namespace kest::palette {
namespace {

using ui::testing::UiTest;
using PaletteTest = UiTest;

// One row of the colour table. The member pointer lets a single loop read a different field of the
// palette for each row, and `name` only labels a failure.
struct Entry {
  const char* name;
  QColor Palette::*field;
  double h, s, l, a;
};

TEST_F(PaletteTest, EntriesHoldTheTableValuesInHsl) {
  const std::vector<Entry> table = {
      {"accent", &Palette::accent, 0.1482, 0.9313, 0.5431, 1.0},
      {"on_accent", &Palette::on_accent, 0.1377, 1.0, 0.0451, 1.0},
      {"error", &Palette::error, 0.0134, 0.7654, 0.6824, 1.0},
      {"background", &Palette::background, 0.5889, 0.1852, 0.1588, 1.0},
      {"panel", &Palette::panel, 0.5897, 0.1940, 0.1314, 1.0},
      {"surface", &Palette::surface, 0.5926, 0.1800, 0.1961, 1.0},
      {"field_fill", &Palette::field_fill, 0.5889, 0.2000, 0.1471, 1.0},
      {"text", &Palette::text, 0.5833, 0.1875, 0.9373, 1.0},
      {"text_secondary", &Palette::text_secondary, 0.5926, 0.1286, 0.7255, 1.0},
      {"muted", &Palette::muted, 0.5873, 0.1160, 0.6451, 1.0},
      {"border", &Palette::border, 0.5917, 0.1613, 0.2431, 1.0},
      {"border_strong", &Palette::border_strong, 0.5903, 0.1481, 0.3176, 1.0},
      {"accent_tint", &Palette::accent_tint, 0.1482, 0.9313, 0.5431, 0.1020},
      {"selected_tint", &Palette::selected_tint, 0.1482, 0.9313, 0.5431, 0.1020},
      {"hover_tint", &Palette::hover_tint, 0.1482, 0.9313, 0.5431, 0.1020},
      {"backdrop", &Palette::backdrop, 0.5833, 0.3333, 0.0471, 0.5804},
      {"stage", &Palette::stage, 0.5909, 0.2245, 0.0961, 1.0},
      {"tile", &Palette::tile, 0.5889, 0.2113, 0.1392, 1.0},
      {"tile_border", &Palette::tile_border, 0.5926, 0.1731, 0.2039, 1.0},
      {"danger", &Palette::danger, 0.0108, 0.6911, 0.5176, 1.0},
      {"danger_bright", &Palette::danger_bright, 0.9947, 0.7512, 0.5902, 1.0},
      {"success", &Palette::success, 0.4194, 0.6511, 0.5392, 1.0},
  };
  // Guards against a forgotten row: with a palette made only of `QColor` fields, a new field makes
  // it larger than the 22 rows account for. It doesn't notice a field listed twice in place of
  // another.
  ASSERT_EQ(table.size() * sizeof(QColor), sizeof(Palette));
  for (const Entry& e : table) {
    const QColor c = p.*e.field;
    // The tolerance allows for the table's four decimals and for rounding in the conversion, yet
    // is far below one 8-bit alpha step of about 0.0039. An alpha of 26/255 is 0.10196 and matches
    // 0.1020.
    EXPECT_NEAR(c.hslHueF(), e.h, 6e-4) << e.name;
    EXPECT_NEAR(c.hslSaturationF(), e.s, 6e-4) << e.name;
    EXPECT_NEAR(c.lightnessF(), e.l, 6e-4) << e.name;
    EXPECT_NEAR(c.alphaF(), e.a, 6e-4) << e.name;
  }
}

TEST_F(PaletteTest, TintsAreTheAccentAtAlpha26) {
  EXPECT_EQ(p.accent_tint, p.selected_tint);
  EXPECT_EQ(p.selected_tint, p.hover_tint);
  // `rgb()` ignores the alpha, so the tint may differ from the accent in nothing but its
  // transparency.
  EXPECT_EQ(p.accent_tint.rgb(), p.accent.rgb());
  EXPECT_EQ(p.accent_tint.alpha(), 26);
}

TEST_F(PaletteTest, InstallingTwiceLeavesTheSameState) {
  // A copy, not a reference: a reference would show the theme after the second install and the
  // comparison would prove nothing.
  const KitTheme first = kit_theme();
  Palette::install(nullptr);
  EXPECT_EQ(Palette::global(), Palette::make());
  EXPECT_EQ(kit_theme(), first);
}

TEST_F(PaletteTest, InstallSetsTheKitTheme) {
  const KitTheme& t = kit_theme();
  EXPECT_TRUE(t.dark);
  EXPECT_EQ(t.font_family, "Inter");
  EXPECT_EQ(t.text_size, 15);
  EXPECT_EQ(t.radius, 10);
  EXPECT_EQ(t.radius_large, 12);
  // The kit's `accent` is the faint tint, while the full accent colour goes to `primary`, `caret`
  // and `ring`. Mixing the two up would fill whole areas with the strong colour.
  EXPECT_EQ(t.accent, p.accent_tint);
  EXPECT_EQ(t.accent_foreground, p.text);
  EXPECT_EQ(t.background, QColor(0, 0, 0, 0));
  EXPECT_EQ(t.border, p.border_strong);
  EXPECT_EQ(t.caret, p.accent);
  EXPECT_EQ(t.foreground, p.text);
  EXPECT_EQ(t.input_border, p.border);
  EXPECT_EQ(t.muted_foreground, p.muted);
  EXPECT_EQ(t.popover, p.surface);
  EXPECT_EQ(t.popover_foreground, p.text);
  EXPECT_EQ(t.primary, p.accent);
  EXPECT_EQ(t.primary_foreground, p.on_accent);
  EXPECT_EQ(t.ring, p.accent);
  EXPECT_EQ(t.scrollbar_thumb, p.border_strong);
  EXPECT_EQ(t.selection, p.accent_tint);
  EXPECT_EQ(t.window_border, QColor(0, 0, 0, 0));

  // Applied to Qt: the font and the palette roles.
  EXPECT_EQ(QApplication::font().family(), "Inter");
  // `pixelSize()` gives -1 for a font that was sized in points, so this also checks which unit was
  // used.
  EXPECT_EQ(QApplication::font().pixelSize(), 15);
  const QPalette q = QApplication::palette();
  EXPECT_EQ(q.color(QPalette::Highlight), p.accent_tint);
  EXPECT_EQ(q.color(QPalette::Text), p.text);
  EXPECT_EQ(q.color(QPalette::ToolTipBase), p.surface);
  // With a transparent window role a plain widget adds no background of its own over what lies
  // behind it.
  EXPECT_EQ(q.color(QPalette::Window).alpha(), 0);
}

// The style class is private to Qt and can't be named in a cast, so it is recognised by its class
// name. Qt gives this style to a widget when a sheet is set on it or on one of its ancestors.
bool styled_by_sheet(const QWidget* widget) { return widget->style()->inherits("QStyleSheetStyle"); }

// Qt's style-sheet path is slow for every widget it touches: the theme's
// sheets sit on the kit widgets that need them, never on the application.
TEST_F(PaletteTest, OnlyTheKitWidgetsThatNeedTheThemesSheetsCarryThem) {
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  QWidget window;
  auto* plain = new QWidget(&window);
  auto* child = new QWidget(plain);
  QLineEdit* input = ui::new_input("", "", false);
  input->setParent(&window);
  auto* area = new QScrollArea(&window);
  style_scroll_bars(area);
  window.show();
  EXPECT_FALSE(styled_by_sheet(plain));
  EXPECT_FALSE(styled_by_sheet(child));
  // The sheets must sit on the scroll bars and not on the area, because the viewport and
  // everything in it would inherit a sheet from the area.
  EXPECT_FALSE(styled_by_sheet(area->viewport()));
  EXPECT_TRUE(styled_by_sheet(input));
  // The kit's thin bars, not the style's own.
  EXPECT_EQ(area->verticalScrollBar()->sizeHint().width(), 10);
  EXPECT_EQ(area->horizontalScrollBar()->sizeHint().height(), 10);
}

// An input's frame takes the theme's border colour, and the ring colour with the focus.
TEST_F(PaletteTest, AnInputsBorderFollowsItsFocus) {
  QWidget window;
  QLineEdit* input = ui::new_input("", "", false);
  QLineEdit* other = ui::new_input("", "", false);
  input->setParent(&window);
  other->setParent(&window);
  input->setGeometry(0, 0, 200, 40);
  other->setGeometry(0, 60, 200, 40);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Grabs anew on each call, so it sees the current focus. The point is the middle of the top edge
  // of a 200 px wide input, clear of rounded corners.
  const auto top_middle = [&] { return input->grab().toImage().pixelColor(100, 0); };
  // The focus is put elsewhere explicitly, since an active window may already have given it to the
  // first input.
  other->setFocus();
  EXPECT_EQ(top_middle(), kit_theme().input_border);
  input->setFocus();
  EXPECT_EQ(top_middle(), kit_theme().ring);
}

// Qt styles a tooltip from the sheets of the widget it is shown for: the tip
// of a kit element has the theme's pop-up surface and border.
TEST_F(PaletteTest, AnElementsTooltipHasThePopUpSurfaceAndBorder) {
  QWidget window;
  auto* element = ui::tooltip(new QWidget(&window), "Copy link");
  element->setGeometry(0, 0, 40, 40);
  window.resize(200, 200);
  window.show();
  // Shows the tip directly, so the test needs neither a mouse pointer nor the usual delay.
  QToolTip::showText(element->mapToGlobal(QPoint(10, 10)), element->toolTip(), element);
  QWidget* tip = nullptr;
  // The tip is a separate top-level window of a class private to Qt, so it is found by class name.
  // The visibility check leaves out a hidden one.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
  ASSERT_NE(tip, nullptr);
  const QImage picture = tip->grab().toImage();
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, 0), kit_theme().border);
  // Two pixels in from the left edge is past the border and still before the text.
  EXPECT_EQ(picture.pixelColor(2, picture.height() / 2), kit_theme().popover);
  // The tip belongs to the application and not to this window, so it is hidden before the next
  // test.
  QToolTip::hideText();
}

// Needs no installed palette, hence no fixture. The factor applies to the alpha that is already
// there: 200 * 0.5 = 100, not half of 255.
TEST(PaletteAlpha, WithAlphaScalesOnlyAlpha) {
  const QColor c = with_alpha(QColor(10, 20, 30, 200), 0.5);
  EXPECT_EQ(c.rgb(), QColor(10, 20, 30).rgb());
  EXPECT_EQ(c.alpha(), 100);
}

}  // namespace
}  // namespace kest::palette
