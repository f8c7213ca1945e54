// The Account section: picture, name, time zone, personal meeting room,
// password form and the footer with the sign-in and Sign out.
#include <QLineEdit>
#include <QScrollArea>

#include "app/settings/account_edits.hpp"
#include "app/settings/avatar_picture.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/picture.hpp"
#include "core/fatal.hpp"

namespace kest::settings {
namespace {

constexpr int picture_side = 64;

ui::Label* text(const QString& value, double px, int weight, std::optional<QColor> color = std::nullopt) {
  auto* label = new ui::Label(value);
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  // font() hands out the font without tying it to the label, so the changed copy takes effect only
  // once it is set back.
  label->setFont(font);
  label->set_color(color);
  return label;
}

// The label cell of a value row, 170 px wide so that the values line up.
QWidget* row_label(const Palette& p, const QString& label) {
  auto* cell = text(label, 14.5, 400, p.muted);
  cell->setFixedWidth(170);
  return cell;
}

// The picture or the initials on the left, the buttons and their hint on the right. The click
// handlers capture the page by reference and also name it as the connection's context, so Qt drops
// the connections when the page goes.
QWidget* picture_row(SettingsPage& page, const Palette& p, const api::SettingsAccount& account) {
  auto* row = new ui::Box;
  row->set_row(16);
  const auto& picture = page.avatar_picture();
  QWidget* face = nullptr;
  // A picture can be loaded and still have a null face, when its bytes could not be decoded; the
  // initials stand in then, as they do while nothing is loaded.
  if (picture && !picture->face.isNull()) {
    face = new ui::Picture(picture->face, picture_side, ui::round_radius);
    face->setObjectName("avatar-picture");
  } else {
    face = ui::avatar(QString::fromStdString(account.name), picture_side);
    face->setObjectName("avatar-initials");
  }
  row->add(face, Qt::AlignVCenter);

  auto* actions = stack(8);
  auto* buttons = new ui::Box;
  buttons->set_row(8);
  auto* upload = ui::secondary_button(p, "avatar-upload", "Upload a picture");
  // Index 0 puts the icon ahead of what the button already holds.
  upload->box_layout()->insertWidget(0, ui::icon(QStringLiteral("upload"), 15, p.text_secondary), 0, Qt::AlignVCenter);
  QObject::connect(upload, &ui::Box::clicked, &page, [&page] { pick_avatar(page); });
  buttons->add(upload);
  // Decided by the account's avatar address and not by the loaded picture, so a picture that
  // failed to load or decode can still be removed.
  if (!account.avatar.empty()) {
    auto* remove = ui::secondary_button(p, "avatar-remove", "Remove");
    QObject::connect(remove, &ui::Box::clicked, &page, [&page] { remove_avatar(page); });
    buttons->add(remove);
  }
  buttons->box_layout()->addStretch(1);
  actions->add(buttons);
  actions->add(ui::hint(p, "Shown in meetings while your video is off."));
  row->add(actions, Qt::AlignVCenter, 1);
  return row;
}

// The zones matching the filter, one clickable row each.
ui::Box* timezone_rows(SettingsPage& page, const Palette& p, const api::Settings& document) {
  auto* rows = stack(0);
  // The filter is read from its input box on each call, so building the rows again is all it takes
  // to apply newly typed text.
  const QString query = timezone_query(page.inputs().timezone_filter->text());
  for (const std::string& zone : matching_zones(document.timezones, query)) {
    auto* row = ui::clickable(new ui::Box, p.hover_tint);
    row->setObjectName(QStringLiteral("tz-") + QString::fromStdString(zone));
    row->set_row(0)->set_padding(10, 6)->set_radius(7)->set_text_size(14);
    auto* label = new ui::Label(zone_display(zone));
    // Compares the server's names, not the displayed ones, and marks the current zone in bold.
    if (zone == document.account.timezone) {
      QFont bold = label->font();
      bold.setWeight(QFont::Bold);
      label->setFont(bold);
    }
    row->add(label, {}, 1);
    // The zone is captured by value: the vector being looped over is a temporary and is gone
    // before any click.
    QObject::connect(row, &ui::Box::clicked, &page, [&page, zone] { choose_timezone(page, zone); });
    rows->add(row);
  }
  // The scroll area stretches its content to the viewport, so this takes up the spare height and
  // keeps a few rows together at the top.
  rows->box_layout()->addStretch(1);
  rows->setAutoFillBackground(false);
  return rows;
}

// Used for the first fill and for each refilter. The scroll area takes ownership of `rows` and
// deletes the rows it held before, so pointers to the old ones must not be kept.
void set_timezone_rows(QScrollArea* list, ui::Box* rows) {
  list->setWidget(rows);
  // The list is as tall as its rows up to 220 px: rows asking for 90 px give a minimum of 90, rows
  // asking for 6000 px give 220 and scroll. The popup sets the same 220 as the maximum, so the two
  // numbers must change together.
  list->setMinimumHeight(std::min(220, rows->sizeHint().height()));
}

QWidget* timezone_popup(SettingsPage& page, const Palette& p, const api::Settings& document) {
  auto* popup = stack(6);
  popup->setObjectName("tz-popup");
  popup->set_padding(6, 6)->set_radius(10)->set_border(p.border_strong, 1)->set_fill(p.surface);
  popup->add(ui::style_input(p, page.inputs().timezone_filter));
  auto* list = new QScrollArea;
  // refilter_timezones finds the list by this name; renaming it in one place only would stop the
  // filter from refreshing the rows.
  list->setObjectName("tz-list");
  list->setWidgetResizable(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  palette::style_scroll_bars(list);
  list->viewport()->setAutoFillBackground(false);
  list->setMaximumHeight(220);
  set_timezone_rows(list, timezone_rows(page, p, document));
  popup->add(list);
  return popup;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it for other code. It swaps the
// rows inside the existing scroll area, so the filter box being typed in is not rebuilt and keeps
// its focus and cursor.
bool refilter_timezones(SettingsPage& page) {
  auto* list = page.findChild<QScrollArea*>(QStringLiteral("tz-list"));
  if (!list || !page.document()) return false;
  set_timezone_rows(list, timezone_rows(page, palette::Palette::global(), *page.document()));
  return true;
}

namespace {

// Whether the list is open is kept on the page as the open choice "timezone", the same word
// toggle_timezone_list sets. The click handler captures the state this picker was drawn with, so a
// click reverses what the user sees.
QWidget* timezone_picker(SettingsPage& page, const Palette& p, const api::Settings& document) {
  const bool open = page.open_choice() == QStringLiteral("timezone");
  auto* picker = stack(7);
  picker->add(ui::caption(p, "Timezone"));
  auto* select = dropdown(p, "tz-select", zone_display(document.account.timezone), open);
  QObject::connect(select, &ui::Box::clicked, &page, [&page, open] { toggle_timezone_list(page, open); });
  picker->add(select);
  // The popup is built only while open, which spares a closed picker up to 200 row widgets.
  if (open) picker->add(timezone_popup(page, p, document));
  return picker;
}

QWidget* meeting_room(SettingsPage& page, const Palette& p, const api::SettingsAccount& account) {
  auto* rows = stack(8);
  rows->set_text_size(14.5);
  auto* pmi_row = new ui::Box;
  pmi_row->set_row(0);
  pmi_row->add(row_label(p, "Personal Meeting ID"), Qt::AlignVCenter);
  // An account without a meeting ID yet gets a sentence in place of the number.
  auto* pmi = text(account.pmi.empty() ? QStringLiteral("Made the first time you use it")
                                       : QString::fromStdString(account.pmi),
                   14.5, 600);
  pmi->setObjectName("account-pmi");
  pmi_row->add(pmi, Qt::AlignVCenter, 1);
  rows->add(pmi_row);

  auto* key_row = new ui::Box;
  key_row->set_row(0);
  key_row->add(row_label(p, "Host key"), Qt::AlignVCenter);
  auto* key = text(QString::fromStdString(account.host_key), 14.5, 600);
  key->setObjectName("account-host-key");
  key_row->add(key, Qt::AlignVCenter);
  // The key lines up with the meeting ID above; the button keeps its gap.
  key_row->box_layout()->addSpacing(12);
  auto* renew = ui::secondary_button(p, "host-key-new", "New key");
  QObject::connect(renew, &ui::Box::clicked, &page, [&page] { new_host_key(page); });
  key_row->add(renew, Qt::AlignVCenter);
  // Takes the rest of the width, so the button stays beside the key instead of being spread across
  // the row.
  key_row->box_layout()->addStretch(1);
  rows->add(key_row);
  return rows;
}

// Lays out the page's own input boxes, the same ones change_password reads and clears; the form
// itself holds no text.
QWidget* password_form(SettingsPage& page, const Palette& p) {
  SettingsInputs& inputs = page.inputs();
  auto* form = stack(8);
  form->add(ui::field(p, "Current password", inputs.current_password));
  form->add(ui::field(p, "New password", inputs.new_password));
  auto* buttons = new ui::Box;
  buttons->set_row(0);
  auto* save = ui::primary_button(p, "password-save", "Update password", false);
  QObject::connect(save, &ui::Box::clicked, &page, [&page] { change_password(page); });
  buttons->add(save);
  buttons->box_layout()->addStretch(1);
  form->add(buttons);
  return form;
}

QWidget* footer(SettingsPage& page, const Palette& p, const api::SettingsAccount& account) {
  auto* row = new ui::Box;
  row->set_row(0);
  auto* signed_in = new ui::Box;
  signed_in->setObjectName("account-signed-in");
  signed_in->set_row(6)->set_padding(0, 18, 0, 0);
  signed_in->add(text("Signed in as", 13, 400, p.muted), Qt::AlignVCenter);
  auto* email = text(QString::fromStdString(account.email), 13, 700, p.text_secondary);
  email->setObjectName("account-email");
  signed_in->add(email, Qt::AlignVCenter);
  if (account.admin) {
    auto* badge = new ui::Box;
    badge->setObjectName("account-admin");
    badge->set_row(0)->set_padding(7, 0)->set_radius(ui::round_radius)->set_fill(p.accent);
    badge->set_text_color(p.on_accent)->set_text_size(11)->set_text_weight(700);
    badge->add(new ui::Label(QStringLiteral("ADMIN")));
    signed_in->add(badge, Qt::AlignVCenter);
  }
  auto* since = text(QStringLiteral("· member since ") + QString::fromStdString(account.since), 13, 400, p.muted);
  since->setObjectName("account-since");
  signed_in->add(since, Qt::AlignVCenter);
  row->add(signed_in, Qt::AlignVCenter);
  // Pushes the sign-out button to the far edge, whatever the length of the email address.
  row->box_layout()->addStretch(1);
  auto* sign_out = ui::secondary_button(p, "settings-sign-out", "Sign out");
  QObject::connect(sign_out, &ui::Box::clicked, &page, [&page] { page.sign_out(); });
  auto* sign_out_holder = new ui::Box;
  // The same padding as on the signed-in line, so that both ends of the footer sit at one height.
  sign_out_holder->set_row(0)->set_padding(0, 18, 0, 0);
  sign_out_holder->add(sign_out);
  row->add(sign_out_holder, Qt::AlignVCenter);
  return row;
}

}  // namespace

// Builds the whole section from the page's current document, which must be loaded: a missing one
// is a caller's mistake and fatal. The references into the document serve only during the build;
// the click handlers keep just the page and copied values, so they don't depend on this document
// staying in place.
QWidget* account_section(SettingsPage& page, const Palette& p) {
  const auto& document = page.document();
  if (!document) fatal("checked by the pane");
  const api::SettingsAccount& account = document->account;
  SettingsInputs& inputs = page.inputs();

  auto* section = stack(0);
  section->setObjectName("account-section");
  section->add(spaced_caption(p, "Profile", 0, 10));
  section->add(picture_row(page, p, account));

  auto* halves = new ui::Box;
  halves->set_row(14)->set_padding(0, 16, 0, 0);
  // Two equal halves, whatever their contents ask for.
  for (QWidget* half : {static_cast<QWidget*>(ui::field(p, "Name", inputs.name)), timezone_picker(page, p, *document)}) {
    // Ignored makes the layout disregard the width each half would like, so the equal stretch
    // factors alone divide the row. With Preferred, a long zone name could widen its half at the
    // cost of the name box.
    half->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Top alignment keeps the name box in place when the open zone list makes the other half
    // taller.
    halves->add(half, Qt::AlignTop, 1);
  }
  section->add(halves);

  section->add(spaced_caption(p, "Personal meeting room", 18, 6));
  section->add(meeting_room(page, p, account));
  section->add(spaced_caption(p, "Change password", 18, 6));
  section->add(password_form(page, p));
  section->add(footer(page, p, account));
  return section;
}

}  // namespace kest::settings
