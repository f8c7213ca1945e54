/*
 * Builds the welcome screen as one column of widgets and wires its three clickable boxes to the
 * caller's callbacks. It keeps no state: each click goes straight to a callback, and the finished
 * screen is returned to the caller.
 */
#include "app/shell/welcome.hpp"

#include "app/ui/builders.hpp"
#include "app/ui/logo.hpp"
#include "core/version.hpp"

namespace kest::app {

namespace {

// The label is returned without a parent; it gets its place when the caller adds it to a box.
ui::Label* text_line(const QString& text, double px, QColor color) {
  auto* label = new ui::Label(text);
  QFont font = label->font();
  ui::set_font_px(font, px);
  label->setFont(font);
  label->set_color(color);
  return label;
}

}  // namespace

// Every callback must be set, because calling an empty std::function throws. The connections hold
// their own copies of the callbacks and use the screen as context, so they end with it.
QWidget* build_welcome(const palette::Palette& palette, WelcomeActions actions, QWidget* parent) {
  auto* screen = new ui::Box(parent);
  screen->setObjectName("welcome");
  screen->set_column(14);
  screen->set_text_color(palette.text);
  // This stretch and the equal one at the end share the spare height, which keeps the content
  // centred vertically.
  screen->box_layout()->addStretch(1);

  screen->add(new ui::Logo(palette.accent, QSize(209, 44)), Qt::AlignHCenter);

  screen->add(text_line("Self-hosted video meetings", 15, palette.text_secondary), Qt::AlignHCenter);
  // The layout puts one gap beside a spacing item, so each margin is added
  // whole: 26 px below the tagline and 30 px above the footer, plus the gap.
  screen->box_layout()->addSpacing(26);

  auto* join = ui::primary_button(palette, "welcome-join", "Join a meeting", false);
  join->setFixedWidth(260);
  QObject::connect(join, &ui::Box::clicked, screen, actions.join);
  screen->add(join, Qt::AlignHCenter);

  auto* sign_in = new ui::Box;
  sign_in->setObjectName("welcome-sign-in");
  // The same 260 px width as the join button, so that the two line up.
  sign_in->setFixedSize(260, 42);
  sign_in->set_row(0);
  sign_in->set_radius(10);
  sign_in->set_border(palette.border_strong, 1);
  sign_in->set_hover_fill(palette.hover_tint);
  sign_in->set_clickable(true);
  sign_in->set_text_weight(700);
  sign_in->set_text_size(14.5);
  sign_in->add(new ui::Label("Sign in"), Qt::AlignCenter);
  QObject::connect(sign_in, &ui::Box::clicked, screen, actions.sign_in);
  screen->add(sign_in, Qt::AlignHCenter);

  auto* footer = new ui::Box;
  footer->set_row(16);
  auto* settings = new ui::Box;
  settings->setObjectName("welcome-settings");
  settings->set_row(0);
  settings->set_clickable(true);
  settings->add(text_line("Settings", 13, palette.muted));
  QObject::connect(settings, &ui::Box::clicked, screen, actions.settings);
  footer->add(settings, Qt::AlignVCenter);
  // The length is passed along with the pointer, so the version text needs no terminating zero.
  footer->add(text_line("Version " + QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())), 12,
                        palette.muted),
              Qt::AlignVCenter);
  // With the column's 14 px gap, the footer sits 44 px below the sign-in button.
  screen->box_layout()->addSpacing(30);
  screen->add(footer, Qt::AlignHCenter);

  screen->box_layout()->addStretch(1);
  return screen;
}

}  // namespace kest::app
