#include "app/meeting/stage/lobby_screen.hpp"

#include "app/ui/builders.hpp"

namespace kest::meeting {

QWidget* render_lobby(const palette::Palette& p, LobbyLook look, const QString& title, const QString& detail,
                      const LobbyActions& actions) {
  auto* screen = new ui::Box;
  screen->set_column();
  screen->box_layout()->setAlignment(Qt::AlignCenter);

  auto* card = new ui::Box;
  card->setFixedWidth(420);
  card->set_column(14)->set_padding(32, 32)->set_radius(20)->set_fill(p.surface)->set_border(p.border, 1);
  card->set_shadows({{QPointF(0, 10), 15, -3, QColor::fromRgbF(0, 0, 0, 0.1f)},
                     {QPointF(0, 4), 6, -4, QColor::fromRgbF(0, 0, 0, 0.1f)}});
  card->set_text_color(p.text);

  auto* badge = new ui::Box;
  badge->setFixedSize(64, 64);
  badge->set_row()->set_radius(ui::round_radius)->set_fill(p.accent_tint);
  badge->add(ui::icon(look == LobbyLook::Waiting ? "clock" : "leave", 28, p.accent), Qt::AlignCenter);
  card->add(badge, Qt::AlignHCenter);

  auto centred_text = [](const QString& text, double px, int weight) {
    auto* label = new ui::Label(text);
    label->set_wrap(true);
    QFont font = label->font();
    ui::set_font_px(font, px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->set_centred(true);
    return label;
  };
  auto* heading = centred_text(title, 19, 700);
  heading->setObjectName("lobby-title");
  card->add(heading);
  if (!detail.isEmpty()) {
    auto* line = centred_text(detail, 14, 400);
    line->setObjectName("lobby-detail");
    line->set_color(p.text_secondary);
    card->add(line);
  }
  if (look == LobbyLook::Ended) {
    auto* close = ui::primary_button(p, "close-window", "Close", false);
    close->setFixedWidth(160);
    QObject::connect(close, &ui::Box::clicked, close, [action = actions.close] {
      if (action) action();
    });
    card->add(close, Qt::AlignHCenter);
  } else {
    auto* leave = new ui::Box;
    leave->setObjectName("leave-waiting");
    leave->set_row()->set_text_size(13)->set_text_color(p.muted)->set_clickable(true);
    leave->add(new ui::Label("Leave"));
    QObject::connect(leave, &ui::Box::clicked, leave, [action = actions.leave] {
      if (action) action();
    });
    card->add(leave, Qt::AlignHCenter);
  }
  screen->add(card, Qt::AlignCenter);
  return screen;
}

}  // namespace kest::meeting
