// Keyboard shortcuts and About: the two sections that need no settings
// document.
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/builders.hpp"

#include <QLabel>
#include <QPixmap>

namespace kest::settings {
namespace {

// The version is written out a second time in the release notes address below, so the two have to
// be changed together.
constexpr const char* client_version = "1.2.0-beta.11";
constexpr const char* release_notes = "https://kest.chat/releases/1.2.0-beta.11";

// The keys are separated by exactly one space, since shortcut_row splits on it and draws one cap
// for each part: "Alt A" becomes the caps "Alt" and "A".
struct Shortcut {
  const char* keys;
  const char* action;
};
// Only drawn as help text. Nothing in this table binds a key, so a change here has to go with a
// change where the meeting handles its keys.
constexpr Shortcut shortcuts[] = {
    {"Alt A", "Mute or unmute"}, {"Alt V", "Start or stop video"}, {"Alt S", "Share the screen"},
    {"Alt H", "Chat"},           {"Alt U", "Participants"},        {"Alt Y", "Raise or lower your hand"},
    {"Alt F", "Full screen"},
};

// Starts from the label's own font, so the family stays and only size and weight change. The
// weight is a number on Qt's scale, where 400 is normal and 700 bold.
ui::Label* text(const QString& value, double px, int weight = 400) {
  auto* label = new ui::Label(value);
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  return label;
}

QWidget* key_cap(const Palette& p, const QString& key) {
  auto* cap = new ui::Box;
  cap->set_row(0)->set_padding(7, 2)->set_radius(6)->set_border(p.border_strong, 1)->set_fill(p.field_fill);
  cap->add(text(key, 12.5, 700));
  return cap;
}

QWidget* shortcut_row(const Palette& p, const Shortcut& shortcut) {
  auto* row = new ui::Box;
  row->set_row(14);
  // The fixed width makes the descriptions of all rows start at the same place, however wide the
  // caps are; the stretch after the caps keeps them at the left of that column.
  auto* keys = new ui::Box;
  keys->setObjectName("shortcut-keys");
  keys->setFixedWidth(110);
  keys->set_row(4);
  for (const QString& key : QString(shortcut.keys).split(QLatin1Char(' '))) keys->add(key_cap(p, key), Qt::AlignVCenter);
  keys->box_layout()->addStretch(1);
  row->add(keys, Qt::AlignVCenter);
  row->add(text(shortcut.action, 14.5), Qt::AlignVCenter, 1);
  return row;
}

// The label gets its fixed size even when the picture is absent or cannot be decoded, so the text
// below it stays where it is.
QWidget* app_icon() {
  auto* picture = new QLabel;
  picture->setObjectName("about-icon");
  if (const auto bytes = assets::Assets::get("img/icon-512.png")) {
    QPixmap pixmap;
    pixmap.loadFromData(bytes->data(), static_cast<uint>(bytes->size()));
    // Scaled down once with smooth filtering; keeping the aspect ratio means a picture that is not
    // square would fill only one side of the 56 by 56 box.
    picture->setPixmap(pixmap.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  picture->setFixedSize(56, 56);
  return picture;
}

}  // namespace

QWidget* shortcuts_section(const Palette& p) {
  auto* section = stack(10);
  section->setObjectName("shortcuts-section");
  section->add(ui::hint(p, "In a meeting."));
  for (const auto& shortcut : shortcuts) section->add(shortcut_row(p, shortcut));
  return section;
}

// The page may have neither a login nor a document: the product name, the version and the notes
// button are shown regardless, and the server line only when there is an address to name.
QWidget* about_section(SettingsPage& page, const Palette& p) {
  auto* section = stack(6);
  section->setObjectName("about-section");
  section->add(app_icon());
  auto* product = text("Kest for desktop", 18, 800);
  product->setContentsMargins(0, 8, 0, 0);
  section->add(product);
  section->add(ui::hint(p, QStringLiteral("Version ") + client_version));
  if (const auto address = display_address(page.login())) {
    const auto& document = page.document();
    // The server's version is left out until a document with a non-empty version is there. Both
    // values go into one arg call, which fills the places in a single pass, so a percent sign
    // followed by a digit in the address is not taken for a place to fill.
    const QString line = document && !document->version.empty()
                             ? QStringLiteral("Signed in to %1, which runs Kest %2.")
                                   .arg(*address, QString::fromStdString(document->version))
                             : QStringLiteral("Signed in to %1.").arg(*address);
    auto* signed_in = text(line, 14);
    signed_in->setObjectName("about-server");
    signed_in->setContentsMargins(0, 8, 0, 0);
    section->add(signed_in);
  }
  auto* buttons = new ui::Box;
  buttons->set_row(8);
  buttons->setContentsMargins(0, 14, 0, 0);
  auto* notes = ui::secondary_button(p, "about-notes", QStringLiteral("What's new in ") + client_version);
  QObject::connect(notes, &ui::Box::clicked, &page, [&page] { page.open_url(release_notes); });
  buttons->add(notes);
  buttons->box_layout()->addStretch(1);
  section->add(buttons);
  return section;
}

}  // namespace kest::settings
