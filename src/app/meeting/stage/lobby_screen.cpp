/*
 * Builds the card that fills the window when there is no call to show: a badge, a title, an
 * optional detail line and one button. The look decides the icon and whether the button closes the
 * window or leaves the meeting. The texts go through a small widget that measures and paints them
 * itself with the same wrapping, so the card grows with the text. The caller gets a widget without
 * a parent and has to place it.
 */
#include "app/meeting/stage/lobby_screen.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/builders.hpp"

namespace kest::meeting {
namespace {

// Outside text wrapped at word boundaries, each line centred, as plain text.
class CentredText : public QWidget {
 public:
  CentredText(QString text, double px, int weight, QColor colour) : text_(std::move(text)), colour_(colour) {
    QFont font;
    font.setFamily(QStringLiteral("Inter"));
    ui::set_font_px(font, px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the layout ask heightForWidth, so a long text gets the lines it needs at the width it
    // is given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The text is painted by hand, so a screen reader would not find it without this name.
    setAccessibleName(text_);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Measures in a rectangle tall enough not to limit the text, with the wrapping flags
    // paintEvent uses; if the two differed, lines could be cut off. Rounding up keeps the last
    // line whole.
    return static_cast<int>(std::ceil(QFontMetricsF(font())
                                          .boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                                        Qt::TextWordWrap | Qt::AlignHCenter, text_)
                                          .height()));
  }
  // 356 is the card's 420 px less 32 px of padding on each side, so the hint already has the right
  // number of lines.
  QSize sizeHint() const override { return {356, heightForWidth(356)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colour_);
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text_);
  }

 private:
  QString text_;
  QColor colour_;
};

}  // namespace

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

  auto* heading = new CentredText(title, 19, 700, p.text);
  heading->setObjectName("lobby-title");
  card->add(heading);
  // Without a detail the line is left out altogether, so the card's spacing shows no gap.
  if (!detail.isEmpty()) {
    auto* line = new CentredText(detail, 14, 400, p.text_secondary);
    line->setObjectName("lobby-detail");
    card->add(line);
  }
  if (look == LobbyLook::Ended) {
    auto* close = ui::primary_button(p, "close-window", "Close", false);
    close->setFixedWidth(160);
    // The handler keeps its own copy of the action, as `actions` is a reference that may be gone
    // by the time of the click. An empty action is skipped, since calling it would throw.
    QObject::connect(close, &ui::Box::clicked, close, [action = actions.close] {
      if (action) action();
    });
    card->add(close, Qt::AlignHCenter);
  } else {
    auto* leave = new ui::Box;
    leave->setObjectName("leave-waiting");
    // A plain box with a label serves as the button, so it has to be made clickable.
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
