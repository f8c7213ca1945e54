// The portal's frame: the rail with the logo, the navigation, the join field
// and the account box; the main column with the window bar, the scrolling
// page area and the floating status pill.
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app/chrome/window_bar.hpp"
#include "app/portal/account_box.hpp"
#include "app/portal/home_page.hpp"
#include "app/portal/lists.hpp"
#include "app/portal/portal.hpp"
#include "app/portal/text_label.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/drag_area.hpp"
#include "app/ui/logo.hpp"

namespace kest::portal {
namespace {

// Counts the one-pixel line beside the rail: rail() makes itself 275 wide, so body_width() can
// take off this one figure.
constexpr int rail_width = 276;
constexpr int notice_bottom = 24;
constexpr int page_padding = 36;

// Right presses on the logo strip stop there.
class LogoStrip : public ui::Box {
 protected:
  // Qt offers an ignored mouse event to the parent widget; accepting it ends that here, and the
  // release below is held back in the same way.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) return event->accept();
    ui::Box::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) return event->accept();
    ui::Box::mouseReleaseEvent(event);
  }
};

}  // namespace

void Portal::render() {
  const auto p = palette::Palette::global();
  // The kept widgets leave the old tree before it goes.
  const int scrolled = page_->verticalScrollBar()->value();
  join_input_->setParent(nullptr);
  page_->setParent(nullptr);
  rows_.detach();
  delete tree_;
  // The pill was a child of the deleted tree; main_column() sets the pointer again only while
  // there is a status.
  notice_ = nullptr;

  auto* tree = new ui::Box(this);
  tree->set_row(0)->set_fill(p.background)->set_text_color(p.text);
  tree->add(rail(p));
  auto* line = new ui::Box;
  line->setFixedWidth(1);
  line->set_fill(p.border);
  tree->add(line);
  tree->add(main_column(p), {}, 1);
  tree_ = tree;
  tree_->setGeometry(rect());
  tree_->show();  // the lists make their rows in view now
  // Comes after show() because the lists take their rows during it.
  rows_.sweep();
  place_notice();
  if (QWidget* body = page_->widget()) {
    // setValue() clamps to the bar's range, which is right only once the new body is laid out;
    // without this the page could lose its position.
    body->layout()->activate();
    page_->verticalScrollBar()->setValue(scrolled);
  }
}

// A resize keeps the tree and fits it to the new size; a new render is asked for only when the
// home page's layout would differ from stacked_. The null check covers a resize before the first
// render.
void Portal::resizeEvent(QResizeEvent*) {
  if (tree_) tree_->setGeometry(rect());
  place_notice();
  // The home page puts its meetings below the tiles when narrow.
  if (std::holds_alternative<portal_tab::Home>(lists_.tab) && home_page::stacks(body_width()) != stacked_) notify();
}

// Worked out from the portal's own width, because the page is built before its widgets have a
// size: 1200 wide gives 1200 - 276 - 72 = 852.
int Portal::body_width() const { return width() - rail_width - 2 * page_padding; }

QWidget* Portal::rail(const palette::Palette& p) {
  auto* rail = new ui::Box;
  rail->setObjectName("rail");
  rail->setFixedWidth(rail_width - 1);
  rail->set_column(0)->set_padding(14, 0, 14, 14)->set_fill(p.panel);

  auto* strip = new LogoStrip;
  strip->setFixedHeight(64);
  strip->set_row(0)->set_padding(12, 0);
  strip->add(new ui::Logo(p.accent, QSize(104, 22)), Qt::AlignVCenter | Qt::AlignLeft);
  strip->box_layout()->addStretch(1);
  rail->add(ui::drag_area(strip));

  auto* nav = new ui::Box;
  nav->set_column(2);
  const PortalTab tab = lists_.tab;
  auto entry = [&](const char* id, const char* icon, const char* label, PortalTab target) {
    // Compares the kind of page alone, so Meetings stays lit on each of its sub-tabs, while a
    // press on the entry opens Upcoming.
    const bool active = tab.index() == target.index();
    nav->add(ui::rail_item(p, id, icon, label, active, [this, target] { select_tab(target); }));
  };
  entry("nav-home", "home", "Home", portal_tab::Home{});
  entry("nav-meetings", "calendar", "Meetings", portal_tab::Meetings{MeetingsTab::Upcoming});
  entry("nav-recordings", "film", "Recordings", portal_tab::Recordings{});
  rail->add(nav);

  auto* join = new ui::Box;
  join->set_column(8)->set_padding(10, 26, 10, 0);
  join->add(ui::caption(p, "Join a meeting"));
  auto* row = new ui::Box;
  row->set_row(4);
  join_input_->setFixedHeight(44);
  QFont font = join_input_->font();
  ui::set_font_px(font, 15);
  join_input_->setFont(font);
  // The field outlives the render, so its style is set again each time to follow the palette in
  // use.
  join_input_->setStyleSheet(palette::input_style_sheet() +
                             QStringLiteral("QLineEdit { padding: 0 14px; border-radius: 10px; background: %1; }")
                                 .arg(palette::css(p.field_fill)));
  row->add(join_input_.get(), Qt::AlignVCenter, 1);
  auto* go = ui::clickable(new ui::Box, p.hover_tint);
  go->setObjectName("join-go");
  go->setFixedSize(36, 36);
  go->set_row()->set_radius(8);
  go->add(ui::icon("chevron-right", 18, p.text_secondary), Qt::AlignCenter);
  // The button is new at each render and is connected here. The field's Enter is connected once in
  // the constructor, since connecting it here would add one more Join per render.
  connect(go, &ui::Box::clicked, this, &Portal::join_from_field);
  row->add(go, Qt::AlignVCenter);
  join->add(row);
  rail->add(join);
  rail->box_layout()->addStretch(1);

  rail->box_layout()->addSpacing(10);
  // The settings handler reads login_ when pressed, not now, so the event carries the user as last
  // updated.
  rail->add(account_box::account_menu(
      account_box::AccountBox{
          .me = login_.user,
          .on_settings = [this] { request(portal_event::OpenSettings{login_}); },
          .on_sign_out = [this] { sign_out(); },
          .picture = avatar_,
          .online = lists_.online,
          .settings_open = false,
      },
      p));
  return rail;
}

QWidget* Portal::main_column(const palette::Palette& p) {
  auto* column = new ui::Box;
  column->setObjectName("main-column");
  column->set_column(0);

  auto* bar = new chrome::WindowBar;
  bar->setFixedHeight(60);
  bar->set_padding(page_padding, 0, 10, 0);
  auto* title = text_label(QString::fromUtf8(tab_title(lists_.tab)), 17, 700);
  title->setObjectName("page-title");
  bar->add(title);
  // The title must already be in the layout for its stretch to be set; it takes the spare width
  // and pushes the buttons to the right.
  static_cast<QBoxLayout*>(bar->middle()->layout())->setStretchFactor(title, 1);
  auto* schedule = ui::icon_button(p, "top-schedule", "calendar", 18);
  ui::tooltip(schedule, "Schedule a meeting");
  connect(schedule, &ui::Box::clicked, this, [this] { request(portal_event::Schedule{login_}); });
  bar->add(schedule);
  auto* start = ui::primary_button(p, "top-new", "", false);
  start->setFixedHeight(36);
  start->set_padding(14, 0);
  // Drops the button's own empty label so that the icon can stand before the text.
  delete start->findChild<ui::Label*>();
  start->add(ui::icon("video", 17, p.on_accent), Qt::AlignVCenter);
  start->add(new ui::Label("New meeting"), Qt::AlignVCenter);
  connect(start, &ui::Box::clicked, this, [this] { new_meeting(false); });
  bar->add(start);
  column->add(bar);
  auto* under_bar = new ui::Box;
  under_bar->setFixedHeight(1);
  under_bar->set_fill(p.border);
  column->add(under_bar);

  auto* body = new ui::Box;
  body->set_column(0)->set_padding(page_padding, 32, page_padding, 32);
  body->add(page_body(p));
  body->box_layout()->addStretch(1);
  // The scroll area deletes its previous body here, not with the old tree. The cached rows must
  // have left that body by now, which render() sees to with rows_.detach().
  page_->setWidget(body);
  column->add(page_.get(), {}, 1);

  if (status_) {
    auto* pill = new ui::Box;
    pill->setObjectName("portal-notice");
    pill->set_row(0)->set_padding(16, 10)->set_radius(10)->set_fill(p.text)->set_text_color(p.background);
    pill->set_text_size(14);
    pill->add(new ui::Label(QString::fromStdString(*status_)));
    // Made a child without joining the layout, so it floats over the page; place_notice()
    // positions it once the tree has its size.
    pill->setParent(column);
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_ = pill;
  }
  return column;
}

QWidget* Portal::page_body(const palette::Palette& p) {
  stacked_ = home_page::stacks(body_width());
  if (std::holds_alternative<portal_tab::Home>(lists_.tab)) return home_page::render(*this, p, body_width());
  if (const auto* meetings = std::get_if<portal_tab::Meetings>(&lists_.tab))
    return lists::meetings_page(*this, meetings->tab, p);
  return lists::recordings_page(*this, p);
}

void Portal::place_notice() {
  if (!notice_) return;
  QWidget* column = notice_->parentWidget();
  column->layout()->activate();
  notice_->adjustSize();
  // Centred, 24 above the lower edge: in a column 924 by 800, a pill of 200 by 40 goes to x 362, y
  // 736.
  notice_->move((column->width() - notice_->width()) / 2, column->height() - notice_bottom - notice_->height());
  notice_->raise();
  // setParent() left the pill hidden, so it has to be shown explicitly.
  notice_->show();
}

}  // namespace kest::portal
