// Renders every builder and the window bar to PNG files under ui_gallery/ in the
// test's working folder (the build tree), for a person to look at. Checks only
// what can be checked without judging pixels: files, sizes, ids and texts.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/assets.hpp"
#include "app/chrome/window_bar.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/ui_support.hpp"
#include "app/shell/app.hpp"
#include "app/shell/main_window.hpp"
#include "app/store/store.hpp"
#include "app/ui/label.hpp"

namespace kest::ui {
namespace {

// Fixture for the sheets. A test puts builder widgets on a `page`, passes it to `save`, and only
// then checks sizes, because the layout gets its final geometry when the page is shown.
class GalleryTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A fatal failure in `SetUp` keeps the test body from running, so no test tries to write into
    // a missing folder. `mkpath` also succeeds when the folder is already there.
    ASSERT_TRUE(QDir().mkpath(folder));
  }

  // A page in the main window's colours, holding `content` with some room around it.
  static Box* page(const Palette& p, QColor fill) {
    auto* box = new Box;
    // The text colour is set on the page because some builders, such as the info note, bring none
    // of their own and take the page's.
    box->set_column(14)->set_padding(24, 24)->set_fill(fill)->set_text_color(p.text);
    box->box_layout()->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return box;
  }

  static Box* row(std::initializer_list<QWidget*> children, int gap = 12) {
    auto* box = new Box;
    box->set_row(gap);
    for (QWidget* child : children) box->add(child, Qt::AlignVCenter);
    // The stretch takes the spare width, so the children stay together at the left instead of
    // spreading over the row.
    box->box_layout()->addStretch(1);
    return box;
  }

  // Shows `widget` at its preferred size (at least `minimum`) and saves it.
  QWidget* save(QWidget* widget, const QString& name, QSize minimum = {}) {
    // Takes the larger value in each direction: a hint of 400 by 700 with a minimum of 560 by 0
    // gives 560 by 700. The default `QSize` is -1 by -1 and so changes nothing.
    widget->resize(widget->sizeHint().expandedTo(minimum));
    widget->show();
    // Waits for the window system to show the widget, so that the grab sees a finished layout. A
    // failure here is recorded but the picture is still written.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    return widget;
  }

  // Set when the fixture is constructed, which is before `SetUp` uses it.
  const QString folder = QDir::current().filePath("ui_gallery");
};

TEST_F(GalleryTest, ButtonsFieldsAndNotes) {
  std::unique_ptr<Box> sheet(page(p, p.background));
  sheet->add(
      row({primary_button(p, "welcome-join", "Join a meeting", false), primary_button(p, "join-submit", "Join", true),
           secondary_button(p, "invite", "Invite"), secondary_button(p, "mute-all", "Mute all")}));
  sheet->add(row({icon_button(p, "settings-back", "back", 20), icon_button(p, "top-schedule", "plus", 18),
                  icon_button(p, "panel-close", "close", 17), icon_button(p, "copy-password", "copy", 16)}));
  sheet->add(field(p, "Your name", new_input("Name shown to others", "", false)));
  sheet->add(field(p, "Password", new_input("Password", "secret", true)));
  sheet->add(caption(p, "Change password"));
  sheet->add(hint(p, "Other people in the meeting see this name."));
  sheet->add(error_note(p, "Couldn't reach the server. Check the address and your connection."));
  sheet->add(info_note(p, "We sent a link to your e-mail address."));
  // The 0 leaves the height to the content; only the width is forced.
  save(sheet.get(), "buttons_fields_notes", QSize(560, 0));
  EXPECT_EQ(sheet->findChild<Box*>("welcome-join")->height(), 42);
  EXPECT_EQ(sheet->findChild<Box*>("settings-back")->size(), QSize(34, 34));
  // The icon size plus 14: 16 gives 30 here, and 20 gives 34 in the line above.
  EXPECT_EQ(sheet->findChild<Box*>("copy-password")->size(), QSize(30, 30));
  // Two inputs are on the sheet and no name is given, so this may be either one; both come from
  // `new_input` inside a `field`.
  EXPECT_EQ(sheet->findChild<QLineEdit*>()->height(), 44);
}

TEST_F(GalleryTest, MenuRowsAndCheckboxes) {
  std::unique_ptr<Box> sheet(page(p, p.stage));
  // The panel keeps its 280 px although the sheet is made at least 380 px wide, which is checked
  // after saving.
  Box* menu = menu_panel(p, 280);
  menu->add(menu_heading(p, "Microphone"));
  menu->add(check_item(p, "mic-default", "Default microphone", true));
  menu->add(check_item(p, "mic-usb", "USB headset with a long long device name", false));
  menu->add(menu_separator(p));
  menu->add(menu_item(p, "hand", QString("hand"), "Raise hand", false));
  menu->add(menu_item(p, "info-copy", QString("copy"), "Copy invite link", false));
  menu->add(menu_item(p, "leave-me", std::nullopt, "Leave meeting", false));
  menu->add(menu_item(p, "end-all", QString("leave"), "End meeting for all", true));
  sheet->add(menu);
  sheet->add(checkbox(p, "reg-open", "Allow new account registration", true));
  sheet->add(checkbox(p, "new-temporary", "Temporary", false));
  save(sheet.get(), "menu_rows_checkboxes", QSize(380, 0));
  EXPECT_EQ(menu->width(), 280);
  auto* long_row = sheet->findChild<Box*>("mic-usb");
  // The panel has 6 px of padding on either side, so a row gets 280 - 12 = 268 px. That is too
  // little for the long device name, hence the ellipsis checked next.
  EXPECT_EQ(long_row->width(), 280 - 2 * 6);
  EXPECT_TRUE(long_row->findChild<Label*>()->shown_text().endsWith(QChar(0x2026)));
  EXPECT_EQ(sheet->findChild<Box*>("end-all")->findChild<Label*>()->text(), "End meeting for all");
}

TEST_F(GalleryTest, CardsAvatarsRailAndIcons) {
  std::unique_ptr<Box> sheet(page(p, p.panel));
  Box* c = card(p);
  c->set_row(12)->set_padding(16, 16);
  // The names cover plain, lower-case and accented text, an empty name, and a letter whose upper
  // case is two letters.
  for (const auto& [name, size] : std::vector<std::pair<QString, double>>{
           {"Ada Lovelace", 64}, {"grace hopper", 40}, {"Émile Zola", 32}, {"", 24}, {"straße x", 40}})
    c->add(avatar(name, size), Qt::AlignVCenter);
  c->box_layout()->addStretch(1);
  sheet->add(c);

  auto* rail = new Box;
  rail->set_column(4)->set_padding(12, 0, 0, 0);
  rail->setFixedWidth(220);
  rail->add(rail_item(p, "nav-home", "home", "Home", false, [] {}));
  rail->add(rail_item(p, "nav-meetings", "calendar", "Meetings", true, [] {}));
  rail->add(rail_item(p, "nav-recordings", "film", "Recordings", false, [] {}));
  sheet->add(rail);

  auto* grid = new QWidget;
  auto* grid_layout = new QGridLayout(grid);
  grid_layout->setSpacing(10);
  const auto icons = assets::Assets::list("icons/");
  for (std::size_t i = 0; i < icons.size(); ++i) {
    // Cuts the 6 characters of "icons/" from the front and 4 for the extension from the end:
    // "icons/back.svg" has 14 characters, and 14 - 10 = 4 leaves "back". A listed path must
    // therefore be at least 10 characters long.
    const QString name = QString::fromStdString(icons[i]->substr(6, icons[i]->size() - 10));
    // Fills rows of 15: icon 37 goes to row 2, column 7. `tooltip` returns the icon it was given,
    // so the result can go straight into the grid.
    grid_layout->addWidget(tooltip(icon(name, 20, p.text), name), static_cast<int>(i / 15), static_cast<int>(i % 15));
  }
  sheet->add(grid);
  save(sheet.get(), "cards_avatars_rail_icons", QSize(520, 0));
  // The exact number of embedded icons, six full rows of the grid. It has to change whenever an
  // icon is added or removed.
  EXPECT_EQ(grid->findChildren<Icon*>().size(), 90);
  EXPECT_EQ(sheet->findChild<Box*>("nav-meetings")->height(), 38);
}

TEST_F(GalleryTest, LogoAndProgramIcon) {
  std::unique_ptr<Box> sheet(page(p, p.background));
  auto picture = [](const char* path, QSize size) {
    const auto bytes = *assets::Assets::get(path);
    // `fromRawData` copies nothing, so the array is valid only as long as `bytes`. The picture is
    // painted into the pixmap before the lambda returns, and nothing refers to the bytes after
    // that.
    const auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    QPixmap pixmap(size);
    // A new pixmap has undefined content, and the pictures may have transparent parts, so it is
    // cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (QString(path).endsWith(".svg"))
      QSvgRenderer(data).render(&painter);
    else
      painter.drawImage(QRect(QPoint(), size), QImage::fromData(data));
    // Painting must be finished before the pixmap is handed to the label, and the painter would
    // otherwise stay active until the end of the lambda.
    painter.end();
    auto* label = new QLabel;
    label->setPixmap(pixmap);
    return label;
  };
  // Loaded here as well because the size to draw the logo at is its own default size, which only a
  // renderer can tell.
  QSvgRenderer logo(QByteArray::fromRawData(reinterpret_cast<const char*>(assets::Assets::get("img/logo.svg")->data()),
                                            assets::Assets::get("img/logo.svg")->size()));
  sheet->add(picture("img/logo.svg", logo.defaultSize()));
  sheet->add(picture("img/icon-512.png", QSize(128, 128)));
  save(sheet.get(), "logo_and_icon");
  // Also fails when the logo couldn't be loaded, as the default size then has equal sides.
  EXPECT_GT(logo.defaultSize().width(), logo.defaultSize().height());
}

// Doesn't use `save`, which would resize the window to its size hint and so undo the maximized
// state.
TEST_F(GalleryTest, WindowBar) {
  for (const bool maximized : {false, true}) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new chrome::WindowBar;
    bar->setFixedHeight(46);
    bar->set_padding(12, 0, 6, 0);
    bar->add(caption(p, "Kest"));
    layout->addWidget(bar);
    auto* body = new Box;
    body->set_fill(p.background);
    // The stretch gives the body all the height below the bar: 120 - 46 = 74 px in the normal
    // state.
    layout->addWidget(body, 1);
    window->resize(640, 120);
    if (maximized)
      window->showMaximized();
    else
      window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The application's palette has a transparent window colour, so the bar needs an opaque one of
    // its own to appear on a panel background in the picture.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, p.panel);
    bar->setPalette(palette);
    const QString path = folder + (maximized ? "/window_bar_maximized.png" : "/window_bar.png");
    EXPECT_TRUE(window->grab().save(path));
    // The middle button's name follows the window's state, so this shows that the bar has noticed
    // the maximizing.
    EXPECT_NE(bar->findChild<QWidget*>(maximized ? "window-restore" : "window-maximize"), nullptr);
    EXPECT_EQ(bar->findChild<QWidget*>("window-close")->size(), QSize(34, 34));
  }
}

// The welcome screen as a fresh start draws it first: the root view in the
// main window, grabbed before anything re-renders it.
TEST_F(GalleryTest, WelcomeScreenFirstRender) {
  // The root view keeps its sign-ins in the store: an empty one here.
  store::Store::install(store::Store{});
  QWidget* window = app::open_main_window(new app::KestApp(std::nullopt));
  // Takes over the window, so it is deleted at the end of the test even when an assertion returns
  // early.
  const std::unique_ptr<QWidget> owner(window);
  auto weight_of = [&](const char* id) {
    return window->findChild<Box*>(id)->findChild<Label*>()->drawn_font().weight();
  };
  // The weights are read before the wait below, so they are those of the first build and not of a
  // later update. `drawn_font` is asked for the font that is really painted.
  EXPECT_EQ(weight_of("welcome-join"), QFont::Bold);
  EXPECT_EQ(weight_of("welcome-sign-in"), QFont::Bold);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QString path = folder + "/welcome_first_render.png";
  EXPECT_TRUE(window->grab().save(path));

  // Vertical rhythm: the tagline's 26 px margin and the footer's 30 px, each
  // with the column's 14 px gap.
  const auto* join = window->findChild<Box*>("welcome-join");
  const auto* sign_in = window->findChild<Box*>("welcome-sign-in");
  const auto* screen = window->findChild<Box*>("welcome");
  const QWidget* tagline = nullptr;
  const QWidget* footer = nullptr;
  // Neither widget is looked up by an id of its own: the tagline is found by its text, the footer
  // as the direct child that contains the settings button.
  for (QWidget* child : screen->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* label = dynamic_cast<Label*>(child); label && label->text() == "Self-hosted video meetings")
      tagline = label;
    if (child->findChild<QWidget*>("welcome-settings")) footer = child;
  }
  ASSERT_TRUE(tagline && footer);
  // `bottom()` is the last row inside a widget, so 1 more is subtracted: a tagline ending at 119
  // and a button starting at 160 are 40 px apart, which is 26 + 14. This needs both to have the
  // same parent, because `geometry()` is relative to it. The footer's 44 is 30 + 14.
  EXPECT_EQ(join->geometry().top() - tagline->geometry().bottom() - 1, 40);
  EXPECT_EQ(footer->geometry().top() - sign_in->geometry().bottom() - 1, 44);
}

}  // namespace
}  // namespace kest::ui
