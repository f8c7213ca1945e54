/*
 * Builds the signed-in user's card from a plain AccountBox value and loads the picture shown in
 * it. account_menu lays out the avatar with its status dot, the two text lines and the two
 * buttons, and hands the callbacks to the buttons. Nothing is remembered here, so a change of
 * picture or online state shows when the card is built again. fetch_avatar is separate: its result
 * reaches the card through the box's picture field.
 */
#include "app/portal/account_box.hpp"

#include "app/portal/text_label.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/picture.hpp"

namespace kest::account_box {
namespace {

constexpr int avatar_side = 36;
// 36 times 0.26 gives corners of 9.36 px, used for the picture and the initials alike.
constexpr double avatar_radius = avatar_side * 0.26;
constexpr int dot_side = 14;
constexpr int dot_overhang = 3;

// The avatar with the status dot standing 3 px beyond its lower right corner.
QWidget* avatar_with_dot(const AccountBox& box, const palette::Palette& p) {
  auto* holder = new QWidget;
  // 36 + 3 = 39 px a side. The 14 px dot then starts at 39 - 14 = 25, which puts its far edge on
  // the holder's corner.
  holder->setFixedSize(avatar_side + dot_overhang, avatar_side + dot_overhang);
  QWidget* face = nullptr;
  const QString name = QString::fromStdString(box.me.name);
  if (box.picture) {
    face = new ui::Picture(*box.picture, avatar_side, avatar_radius);
  } else {
    auto* initials = ui::avatar(name, avatar_side);
    initials->set_radius(avatar_radius)->set_text_size(avatar_side * 0.38);
    face = initials;
  }
  face->setObjectName("account-avatar");
  // Placed by hand because a layout wouldn't let the dot overlap the face. The face must become a
  // child before the dot is created, since later siblings are drawn on top.
  face->setParent(holder);
  face->move(0, 0);
  auto* dot = new ui::Box(holder);
  dot->setObjectName("account-dot");
  dot->setFixedSize(dot_side, dot_side);
  // The border in the background colour looks like a gap cut between dot and avatar.
  dot->set_radius(ui::round_radius)->set_fill(box.online ? p.success : p.muted)->set_border(p.background, 2);
  dot->move(avatar_side + dot_overhang - dot_side, avatar_side + dot_overhang - dot_side);
  return holder;
}

ui::Label* line(const std::string& text, double px, int weight, const QColor& color) {
  auto* label = portal::text_label(QString::fromStdString(text), px, weight, color);
  label->set_elide(true);
  return label;
}

}  // namespace

ui::Box* icon_button(const palette::Palette& p, const QString& id, const QString& icon_name, const QColor& color) {
  auto* button = ui::clickable(new ui::Box, p.hover_tint);
  button->setObjectName(id);
  button->setFixedSize(34, 34);
  button->set_row()->set_radius(10);
  button->add(ui::icon(icon_name, 20, color), Qt::AlignCenter);
  return button;
}

// Takes the box by value because the callbacks are moved out of it into the connections. Both must
// be set: clicking with an empty std::function would throw.
ui::Box* account_menu(AccountBox box, const palette::Palette& p) {
  auto* card = new ui::Box;
  card->setObjectName("account-box");
  card->setFixedHeight(56);
  card->set_row(2)->set_padding(10, 0, 6, 0)->set_radius(14)->set_border(p.border, 1)->set_fill(p.background);
  card->add(avatar_with_dot(box, p), Qt::AlignVCenter);

  auto* names = new ui::Box;
  // The holder is 3 px wider than the avatar, so that much is taken off to keep the text 7 px from
  // the avatar itself, besides the row's gap.
  names->set_column(0)->set_padding(7 - dot_overhang, 0, 0, 0);
  // Lets the column shrink below its text, so long names are elided instead of pushing the buttons
  // out.
  names->setMinimumWidth(0);
  names->add(line(box.me.name, 13.5, 600, p.text));
  names->add(line(box.me.email, 11.5, 400, p.muted));
  card->add(names, Qt::AlignVCenter, 1);

  auto* settings = icon_button(p, "account-settings", "settings", box.settings_open ? p.accent : p.text_secondary);
  ui::tooltip(settings, "Settings");
  QObject::connect(settings, &ui::Box::clicked, settings, std::move(box.on_settings));
  card->add(settings, Qt::AlignVCenter);
  auto* sign_out = icon_button(p, "account-sign-out", "sign-out", p.text_secondary);
  ui::tooltip(sign_out, "Sign out");
  QObject::connect(sign_out, &ui::Box::clicked, sign_out, std::move(box.on_sign_out));
  card->add(sign_out, Qt::AlignVCenter);
  return card;
}

// The parameters are taken by value so they outlive the suspension. The result covers a 72 px
// square and may be larger on one side: 200 by 100 becomes 144 by 72.
boost::asio::awaitable<std::optional<QImage>> fetch_avatar(api::ApiClient client, std::string address) {
  // Worked out first, because the address is moved into the request below.
  const auto type = ui::picture_mime(QString::fromStdString(address));
  if (address.empty() || !type) co_return std::nullopt;
  const auto bytes = co_await client.get_bytes(std::move(address));
  if (!bytes) co_return std::nullopt;
  // Indexed by the enum value in `type`, so the order here must follow that enum.
  constexpr const char* formats[] = {"PNG", "JPEG", "WEBP"};
  // fromRawData doesn't copy; `bytes` has to stay alive until decoding is done, as it does here.
  QImage image = QImage::fromData(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())),
                                  formats[static_cast<int>(type->first)]);
  if (image.isNull()) co_return std::nullopt;
  // Drawn 36 px square; kept at twice that for high-density screens.
  co_return image.scaled(avatar_side * 2, avatar_side * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

}  // namespace kest::account_box
