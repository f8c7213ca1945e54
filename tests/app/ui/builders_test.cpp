/*
 * Builds widgets one at a time with the builder functions and reads their sizes, colours, fonts
 * and layout back through getters; only the caret and the focus ring are checked as pixels of a
 * grabbed picture. Expected colours come from the fixture's palette `p`, so these tests tie a
 * widget to a palette role and not to a colour value. A widget without a parent is held by a
 * `unique_ptr`, and the tests that need focus first show a window and wait until it is active.
 */
#include "app/ui/builders.hpp"

#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/input.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/ui_support.hpp"

namespace kest::ui {
namespace {

using BuildersTest = testing::UiTest;

// `findChildren` searches the whole tree unless told otherwise, so the flag is what lets a test
// say that an icon sits in this very box and not deeper. The copy into a vector gives an unsigned
// `size()`, which compares with `1u` without a sign warning. Callers assert the size before they
// index.
template <typename T>
std::vector<T*> direct(QWidget* parent) {
  const auto found = parent->findChildren<T*>(Qt::FindDirectChildrenOnly);
  return {found.begin(), found.end()};
}

// `sendEvent` delivers the event before it returns and doesn't take ownership, so the events can
// live on the stack and the caller can check the fill on the next line. No real pointer and no
// visible window are needed.
void hover(QWidget* widget, bool in) {
  if (in) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
  }
}

// Runs the same checks for both states: being disabled changes the opacity to 0.65 and nothing
// else that is checked here, not even the pointing-hand cursor.
TEST_F(BuildersTest, PrimaryButton) {
  for (const bool disabled : {false, true}) {
    std::unique_ptr<Box> button(primary_button(p, "join-submit", "Join", disabled));
    EXPECT_EQ(button->objectName(), "join-submit");
    // The button is never shown or put in a layout, so 42 must come from a size the builder sets
    // itself.
    EXPECT_EQ(button->height(), 42);
    EXPECT_EQ(button->maximumHeight(), 42);
    EXPECT_EQ(button->fill(), p.accent);
    EXPECT_EQ(button->radius(), 10);
    EXPECT_EQ(button->box_layout()->contentsMargins(), QMargins(18, 0, 18, 0));
    EXPECT_EQ(button->opacity(), disabled ? 0.65 : 1.0);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(button->hover_fill());
    const auto labels = direct<Label>(button.get());
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), "Join");
    EXPECT_EQ(labels[0]->drawn_color(), p.on_accent);
    EXPECT_EQ(labels[0]->font().weight(), QFont::Bold);
  }
}

TEST_F(BuildersTest, SecondaryButtonHasOnlyAHoverFill) {
  std::unique_ptr<Box> button(secondary_button(p, "invite", "Invite"));
  EXPECT_EQ(button->objectName(), "invite");
  EXPECT_EQ(button->border_color(), p.border_strong);
  EXPECT_EQ(button->border_width(), 1);
  EXPECT_EQ(button->radius(), 8);
  EXPECT_EQ(button->box_layout()->contentsMargins(), QMargins(11, 6, 11, 6));
  // The fill is read before, during and after the hover, so a hover colour that stays behind after
  // the leave event fails as well.
  EXPECT_FALSE(button->current_fill());
  hover(button.get(), true);
  EXPECT_EQ(button->current_fill(), p.hover_tint);
  hover(button.get(), false);
  EXPECT_FALSE(button->current_fill());
  const auto labels = direct<Label>(button.get());
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->drawn_color(), p.text);
  EXPECT_EQ(labels[0]->font().weight(), QFont::DemiBold);
  EXPECT_EQ(labels[0]->font().pixelSize(), 13);
}

TEST_F(BuildersTest, IconButtonIsTheIconPlusFourteenSquare) {
  // Each pair is the icon size and the expected side: 20 + 14 = 34, down to 16 + 14 = 30.
  for (const auto& [size, side] : std::vector<std::pair<double, int>>{{20, 34}, {18, 32}, {17, 31}, {16, 30}}) {
    std::unique_ptr<Box> button(icon_button(p, "settings-back", "back", size));
    // Equal minimum and maximum sizes keep a layout from stretching or squeezing the square.
    EXPECT_EQ(button->minimumSize(), QSize(side, side));
    EXPECT_EQ(button->maximumSize(), QSize(side, side));
    EXPECT_EQ(button->hover_fill(), p.hover_tint);
    const auto icons = direct<Icon>(button.get());
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->name(), "back");
    EXPECT_EQ(icons[0]->icon_size(), size);
    EXPECT_EQ(icons[0]->color(), p.text_secondary);
  }
}

// The upper-case text can be longer than the input: "straße" has six letters and "STRASSE" seven,
// which a letter-by-letter mapping can't produce. An empty caption stays empty.
TEST_F(BuildersTest, CaptionUsesTheFullUpperCaseMapping) {
  for (const auto& [text, upper] : std::vector<std::pair<QString, QString>>{
           {"Profile", "PROFILE"}, {"straße", "STRASSE"}, {"привет", "ПРИВЕТ"}, {"", ""}}) {
    std::unique_ptr<Label> label(caption(p, text));
    EXPECT_EQ(label->text(), upper);
    EXPECT_EQ(label->font().pixelSize(), 11);
    EXPECT_EQ(label->font().weight(), QFont::Bold);
    EXPECT_EQ(label->drawn_color(), p.muted);
  }
}

TEST_F(BuildersTest, HintAndNotes) {
  std::unique_ptr<Label> line(hint(p, "Shown to others"));
  EXPECT_EQ(line->text(), "Shown to others");
  EXPECT_EQ(line->font().pixelSize(), 13);
  EXPECT_EQ(line->drawn_color(), p.muted);

  std::unique_ptr<Box> error(error_note(p, "Wrong password."));
  EXPECT_EQ(error->box_layout()->contentsMargins(), QMargins(12, 9, 12, 9));
  EXPECT_EQ(error->radius(), 9);
  // `rgb()` leaves the alpha out, so this line compares the hue of the tint with the error colour
  // and the next one its strength.
  EXPECT_EQ(error->fill()->rgb(), p.error.rgb());
  // The tolerance is wider than half a step of an 8-bit alpha, which is about 0.002, so 0.12
  // passes even when it is stored as 31/255.
  EXPECT_NEAR(error->fill()->alphaF(), 0.12, 0.003);
  EXPECT_EQ(direct<Label>(error.get())[0]->drawn_color(), p.error);
  EXPECT_EQ(direct<Label>(error.get())[0]->text(), "Wrong password.");

  // An info note inherits the page's text colour.
  Box page;
  page.set_text_color(p.text);
  Box* info = info_note(p, "Saved.");
  page.add(info);
  // The fill is the note's own, but its label's colour can be read only after `add`: before that
  // there is no page to take it from.
  EXPECT_EQ(info->fill(), p.accent_tint);
  EXPECT_EQ(direct<Label>(info)[0]->drawn_color(), p.text);
}

// The field becomes the input's parent, so deleting `f` deletes the input too and the test needs
// no second owner for it. The caption goes through the upper-case mapping as well.
TEST_F(BuildersTest, FieldHoldsCaptionAndStyledInput) {
  QLineEdit* input = new_input("Name", "", false);
  std::unique_ptr<Box> f(field(p, "Your name", input));
  EXPECT_EQ(f->box_layout()->spacing(), 7);
  EXPECT_EQ(direct<Label>(f.get())[0]->text(), "YOUR NAME");
  EXPECT_EQ(input->parentWidget(), f.get());
  EXPECT_EQ(input->height(), 44);
  EXPECT_EQ(input->font().pixelSize(), 15);
}

// Pixels of exactly `colour` inside `area` of a picture of `widget`.
int pixels_of(QWidget* widget, QRect area, QColor colour) {
  // `grab` paints the widget into a picture of its own, so `area` is in the widget's coordinates,
  // and these match the picture's pixels at a device pixel ratio of 1. The comparison is exact:
  // blended pixels at smoothed edges don't count.
  const QImage picture = widget->grab().toImage();
  int found = 0;
  // `bottom()` and `right()` of a `QRect` are the last row and column inside it, hence `<=`. A 20
  // by 2 area visits 40 pixels.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) found += picture.pixelColor(x, y) == colour;
  return found;
}

TEST_F(BuildersTest, AFocusedInputDrawsItsCaretInTheThemesCaretColour) {
  QWidget window;
  QLineEdit* input = new_input("", "", false);
  std::unique_ptr<Box> f(field(p, "Name", input));
  f->setParent(&window);
  // The second input exists only to take the focus away later; it is moved down so that it doesn't
  // cover the field.
  QLineEdit* other = new_input("", "", false);
  other->setParent(&window);
  other->move(0, 120);
  window.resize(320, 200);
  window.show();
  window.activateWindow();
  // Activation comes from the window system some time after the request, and a widget has the
  // focus only in the active window. Without this wait the caret check would depend on timing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  input->setFocus();
  QTest::keyClicks(input, "abc");
  // Inside the frame: the focus border has the accent colour too.
  const QRect inside = input->rect().adjusted(3, 3, -3, -3);
  EXPECT_GT(pixels_of(input, inside, palette::kit_theme().caret), 10);
  other->setFocus();
  // The same area and text without the focus must give no such pixel, which shows that those
  // counted before were the caret and not letters or the frame.
  EXPECT_EQ(pixels_of(input, inside, palette::kit_theme().caret), 0);
}

// The input comes first in the layout and the boxes follow, so Tab goes from the input to
// `boxes[0]` and then to `boxes[1]`. The test follows that path and checks the ring and the click
// count at each stop.
TEST_F(BuildersTest, TabReachesClickableBoxesWhichShowARingAndActOnEnterAndSpace) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QLineEdit* input = new_input("", "", false);
  layout->addWidget(input);
  std::vector<Box*> boxes;
  int clicks = 0;
  for (int i = 0; i < 2; ++i) {
    auto* box = new Box;
    box->set_fill(p.surface)->set_radius(10)->set_clickable(true);
    // The fixed size is what makes the sampled strip below meaningful: its coordinates assume a
    // box 120 px wide.
    box->setFixedSize(120, 40);
    QObject::connect(box, &Box::clicked, [&clicks] { ++clicks; });
    layout->addWidget(box);
    boxes.push_back(box);
  }
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  input->setFocus();
  // Covers x 50 to 69 and y 0 to 1, which is the straight part of the top edge, well away from the
  // corners of radius 10.
  const QRect top_edge(50, 0, 20, 2);
  EXPECT_EQ(pixels_of(boxes[0], top_edge, palette::kit_theme().ring), 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), boxes[0]);
  // 40 is the whole strip of 20 by 2 pixels, so the ring must be unbroken and at least 2 px thick
  // there.
  EXPECT_EQ(pixels_of(boxes[0], top_edge, palette::kit_theme().ring), 40);
  QTest::keyClick(boxes[0], Qt::Key_Return);
  QTest::keyClick(boxes[0], Qt::Key_Space);
  QTest::keyClick(boxes[0], Qt::Key_A);
  // Return and Space count as one click each and the letter A as none.
  EXPECT_EQ(clicks, 2);
  QTest::keyClick(boxes[0], Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), boxes[1]);
  EXPECT_EQ(pixels_of(boxes[0], top_edge, palette::kit_theme().ring), 0);
  // A mouse click acts without taking the focus.
  QTest::mouseClick(boxes[0], Qt::LeftButton);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(QApplication::focusWidget(), boxes[1]);
}

// Danger recolours the icon and the label together, while the hover fill and the spacing stay
// those of a plain row.
TEST_F(BuildersTest, MenuItemColoursByDanger) {
  for (const bool danger : {false, true}) {
    std::unique_ptr<Box> row(menu_item(p, "end-all", QString("leave"), "End meeting for all", danger));
    EXPECT_EQ(row->objectName(), "end-all");
    EXPECT_EQ(row->hover_fill(), p.hover_tint);
    EXPECT_EQ(row->box_layout()->contentsMargins(), QMargins(10, 7, 10, 7));
    EXPECT_EQ(row->box_layout()->spacing(), 10);
    const auto icons = direct<Icon>(row.get());
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->icon_size(), 17);
    EXPECT_EQ(icons[0]->color(), danger ? p.error : p.text_secondary);
    EXPECT_EQ(direct<Label>(row.get())[0]->drawn_color(), danger ? p.error : p.text);
  }
}

TEST_F(BuildersTest, MenuItemLabelIsCutWithAnEllipsis) {
  auto* row =
      menu_item(p, "info-copy", std::nullopt, "Copy invite link to a meeting with a very long name indeed", false);
  // The row has to be laid out at a real width before the label knows how much of its text fits,
  // so it is shown in a window much narrower than the text.
  QWidget* window = testing::show_in_window(row, QSize(160, 36));
  Label* label = direct<Label>(row)[0];
  // Without icon the label is the first child, at the left padding.
  EXPECT_EQ(row->box_layout()->itemAt(0)->widget(), label);
  EXPECT_EQ(label->x(), 10);
  // `shown_text()` is what the label draws after cutting; 0x2026 is the single ellipsis character,
  // not three dots.
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026))) << label->shown_text().toStdString();
  // The right padding is 10 px like the left one: in a row 160 px wide the label may not reach
  // past 150.
  EXPECT_LE(label->geometry().right(), row->width() - 10);
  window->close();
}

// This overload takes the action to run and no icon. The lambda writes to a local counter, which
// is enough because the click is delivered and handled before `mouseClick` returns.
TEST_F(BuildersTest, ParticipantRowRunsItsActionOnClick) {
  int runs = 0;
  auto* row = menu_item(p, "pm-remove", "Remove", true, [&] { ++runs; });
  QWidget* window = testing::show_in_window(row, QSize(200, 36));
  EXPECT_TRUE(direct<Icon>(row).empty());
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(runs, 1);
  window->close();
}

// The slot after the label is there whether or not the row is ticked, so changing the choice
// doesn't change the row's width or move its label.
TEST_F(BuildersTest, CheckItemKeepsItsTickSlot) {
  std::unique_ptr<Box> ticked(check_item(p, "mirror", "Mirror my video", true));
  std::unique_ptr<Box> unticked(check_item(p, "mirror", "Mirror my video", false));
  EXPECT_EQ(ticked->sizeHint().width(), unticked->sizeHint().width());
  for (Box* row : {ticked.get(), unticked.get()}) {
    QWidget* slot = row->findChild<QWidget*>("tick-slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->maximumWidth(), 17);
    EXPECT_EQ(row->box_layout()->indexOf(slot), 1);
  }
  // Both rows name the slot "tick-slot", but only the ticked one puts an `Icon` there. The cast
  // tells the two apart: it gives null for the plain filler.
  auto* tick = dynamic_cast<Icon*>(ticked->findChild<QWidget*>("tick-slot"));
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->name(), "tick");
  EXPECT_EQ(tick->color(), p.accent);
  EXPECT_EQ(dynamic_cast<Icon*>(unticked->findChild<QWidget*>("tick-slot")), nullptr);
}

TEST_F(BuildersTest, MenuHeading) {
  std::unique_ptr<Label> heading(menu_heading(p, "Picture quality"));
  EXPECT_EQ(heading->text(), "PICTURE QUALITY");
  // The margins belong to the label itself, as a heading has no box around it; the 10 px on the
  // left match the left padding of a menu item.
  EXPECT_EQ(heading->contentsMargins(), QMargins(10, 6, 10, 4));
}

TEST_F(BuildersTest, Checkbox) {
  std::unique_ptr<Box> off(checkbox(p, "reg-open", "Allow new account registration", false));
  std::unique_ptr<Box> on(checkbox(p, "reg-open", "Allow new account registration", true));
  for (Box* row : {off.get(), on.get()}) {
    EXPECT_EQ(row->objectName(), "reg-open");
    EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(row->hover_fill());
    EXPECT_EQ(row->box_layout()->spacing(), 11);
    EXPECT_EQ(direct<Label>(row)[0]->drawn_color(), p.text_secondary);
  }
  // The search starts at each row, so the two boxes can share one name without being mixed up.
  auto* box_off = off->findChild<Box*>("checkbox-box");
  auto* box_on = on->findChild<Box*>("checkbox-box");
  EXPECT_EQ(box_off->maximumSize(), QSize(17, 17));
  EXPECT_EQ(box_off->border_color(), p.border_strong);
  EXPECT_EQ(box_off->fill(), p.field_fill);
  // Asks the inner box and not the row, since the tick belongs inside the square. At 13 px it
  // leaves 4 px of the 17 px side free.
  EXPECT_TRUE(direct<Icon>(box_off).empty());
  EXPECT_EQ(box_on->border_color(), p.accent);
  EXPECT_EQ(box_on->fill(), p.accent);
  ASSERT_EQ(direct<Icon>(box_on).size(), 1u);
  EXPECT_EQ(direct<Icon>(box_on)[0]->icon_size(), 13);
  EXPECT_EQ(direct<Icon>(box_on)[0]->color(), p.on_accent);
}

TEST_F(BuildersTest, MenuPanelSeparatorAndCard) {
  std::unique_ptr<Box> panel(menu_panel(p, 240));
  EXPECT_EQ(panel->maximumWidth(), 240);
  EXPECT_EQ(panel->radius(), 12);
  EXPECT_EQ(panel->fill(), p.surface);
  EXPECT_EQ(panel->border_color(), p.border_strong);
  EXPECT_EQ(panel->box_layout()->contentsMargins(), QMargins(6, 6, 6, 6));
  // Must hold before the entries are indexed. The order counts too: the wider shadow comes first.
  ASSERT_EQ(panel->shadows().size(), 2u);
  EXPECT_EQ(panel->shadows()[0].offset, QPointF(0, 10));
  EXPECT_EQ(panel->shadows()[0].blur, 15);
  EXPECT_EQ(panel->shadows()[0].spread, -3);
  EXPECT_EQ(panel->shadows()[1].offset, QPointF(0, 4));
  EXPECT_EQ(panel->shadows()[1].blur, 6);
  EXPECT_EQ(panel->shadows()[1].spread, -4);
  EXPECT_NEAR(panel->shadows()[1].color.alphaF(), 0.1, 0.003);

  std::unique_ptr<Box> separator(menu_separator(p));
  // A line of 1 px plus 10 px of free space around it.
  EXPECT_EQ(separator->sizeHint().height(), 11);
  auto* line = direct<Box>(separator.get())[0];
  EXPECT_EQ(line->maximumHeight(), 1);
  EXPECT_EQ(line->fill(), p.border);

  std::unique_ptr<Box> c(card(p));
  EXPECT_EQ(c->radius(), 14);
  EXPECT_EQ(c->fill(), p.surface);
  EXPECT_EQ(c->border_color(), p.border);
}

// The radius is set before the size, so the limit has to follow the current size: in a box of 40
// by 20 it is 20 / 2 = 10. A radius of 4 is below that and is drawn as it is.
TEST_F(BuildersTest, RadiusIsClampedToHalfTheShorterSide) {
  Box box;
  box.set_radius(round_radius);
  box.resize(40, 20);
  EXPECT_EQ(box.drawn_radius(), 10);
  box.set_radius(4);
  EXPECT_EQ(box.drawn_radius(), 4);
}

TEST_F(BuildersTest, ClickableReplacesTheHoverStyle) {
  Box box;
  box.set_hover_fill(QColor(Qt::red));
  // The same pointer comes back, so a call can be nested in an `add`. The red set before must be
  // gone afterwards.
  EXPECT_EQ(clickable(&box, p.hover_tint), &box);
  EXPECT_EQ(box.hover_fill(), p.hover_tint);
  EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
}

// Markup in the text must reach the tip escaped, so that it is read as text and not rendered.
// `contains` is used so that the builder may wrap the text, and the second call shows that a new
// text replaces the old one.
TEST_F(BuildersTest, TooltipShowsItsTextAsWritten) {
  QWidget widget;
  EXPECT_EQ(tooltip(&widget, "Copy link"), &widget);
  EXPECT_TRUE(widget.toolTip().contains("Copy link"));
  tooltip(&widget, "<b>Delete</b>");
  EXPECT_FALSE(widget.toolTip().contains("Copy link"));
  EXPECT_TRUE(widget.toolTip().contains("&lt;b&gt;Delete&lt;/b&gt;"));
}

// The bar is a sibling of the row, not its child, so it can stand outside the row's left edge. It
// therefore has to follow the row when that gets a parent, moves or is deleted.
TEST_F(BuildersTest, SelectableRowMarksTheSelectedRowFromOutside) {
  QWidget parent;
  parent.resize(300, 200);
  auto* plain = selectable_row(p, new QWidget, false);
  plain->setParent(&parent);
  EXPECT_EQ(direct<QWidget>(plain).size(), 1u);
  EXPECT_EQ(parent.findChild<Box*>("selected-bar"), nullptr);

  auto* marked = selectable_row(p, new QWidget, true);
  marked->setParent(&parent);
  marked->setGeometry(20, 40, 200, 38);
  parent.show();
  auto* bar = parent.findChild<Box*>("selected-bar", Qt::FindDirectChildrenOnly);
  ASSERT_NE(bar, nullptr);
  // The bar stands 8 px left of the row, 20 - 8 = 12, and is centred on its height: 40 + (38 - 18)
  // / 2 = 50.
  EXPECT_EQ(bar->geometry(), QRect(12, 50, 3, 18));
  EXPECT_EQ(bar->fill(), p.accent);
  EXPECT_TRUE(bar->isVisible());
  // A visible widget gets its move event before `move` returns, so the bar's new place can be read
  // at once: 30 - 8 = 22 and 60 + 10 = 70.
  marked->move(30, 60);
  EXPECT_EQ(bar->pos(), QPoint(22, 70));
  delete marked;
  // No event loop runs between the delete and this search, so the bar must go together with the
  // row and not by a deferred deletion.
  EXPECT_EQ(parent.findChild<Box*>("selected-bar"), nullptr);
}

TEST_F(BuildersTest, RailItemActiveAndInactive) {
  int clicks = 0;
  QWidget rail;
  auto* layout = new QVBoxLayout(&rail);
  // The 16 px on the left leave room for the selected bar, which stands 8 px outside its row.
  layout->setContentsMargins(16, 0, 0, 0);
  layout->addWidget(rail_item(p, "nav-home", "home", "Home", false, [&] { ++clicks; }));
  layout->addWidget(rail_item(p, "nav-meetings", "calendar", "Meetings", true, [] {}));
  rail.resize(220, 120);
  rail.show();
  auto* home = rail.findChild<Box*>("nav-home");
  auto* meetings = rail.findChild<Box*>("nav-meetings");
  ASSERT_TRUE(home && meetings);
  EXPECT_EQ(home->height(), 38);
  EXPECT_EQ(home->radius(), 10);
  EXPECT_EQ(home->hover_fill(), p.hover_tint);
  EXPECT_EQ(home->font().weight(), QFont::Medium);
  EXPECT_FALSE(home->fill());
  EXPECT_EQ(direct<Icon>(home)[0]->color(), p.text_secondary);
  EXPECT_EQ(direct<Label>(home)[0]->drawn_color(), p.text_secondary);
  EXPECT_EQ(meetings->font().weight(), QFont::Bold);
  EXPECT_EQ(meetings->fill(), p.selected_tint);
  EXPECT_EQ(direct<Icon>(meetings)[0]->color(), p.text);
  EXPECT_EQ(direct<Icon>(meetings)[0]->icon_size(), 18);
  // Searches the whole rail with both items in it: one bar means that the inactive item has none.
  EXPECT_EQ(rail.findChildren<Box*>("selected-bar").size(), 1);
  QTest::mouseClick(home, Qt::LeftButton, {}, QPoint(30, 19));
  EXPECT_EQ(clicks, 1);
}

TEST_F(BuildersTest, LabelsDrawTextFromOutsideAsPlainText) {
  // Holds tags and an entity, so a label that read its text as rich text would change both.
  const QString markup = "<b>Ada</b> &amp; <i>co</i>";
  Label label(markup);
  EXPECT_EQ(label.shown_text(), markup);
}

}  // namespace
}  // namespace kest::ui
