/*
 * Holds the process-wide colours and derives Qt's look from them. Palette::install() is the entry
 * point: it stores the palette, maps it to a KitTheme, and from that builds the application's
 * QPalette and the style sheet strings. These live in function-local statics without locking,
 * which the accessors at the end read, so install() has to run before widgets are styled.
 */
#include "app/ui/palette.hpp"

#include <optional>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "core/fatal.hpp"

namespace kest::palette {
namespace {

// The optional tells "nothing installed yet" apart from a real palette, which global() checks.
// theme() and sheets() have no such state and give default values until the first install.
std::optional<Palette>& installed() {
  static std::optional<Palette> palette;
  return palette;
}

KitTheme& theme() {
  static KitTheme value;
  return value;
}

// QColor's constructor from a QRgb ignores the alpha byte and makes the colour opaque, so
// six-digit values work as they are and transparency has to be set separately.
QColor rgba(QRgb rgb, int alpha = 255) {
  QColor color(rgb);
  color.setAlpha(alpha);
  return color;
}

KitTheme theme_for(const Palette& p) {
  // Used for the window background, which becomes QPalette::Window, and for the window border.
  const QColor transparent(0, 0, 0, 0);
  return KitTheme{
      .dark = true,
      .font_family = QStringLiteral("Inter"),
      .text_size = 15,
      .radius = 10,
      .radius_large = 12,
      .accent = p.accent_tint,
      .accent_foreground = p.text,
      .background = transparent,
      .border = p.border_strong,
      .caret = p.accent,
      .foreground = p.text,
      .input_border = p.border,
      .muted_foreground = p.muted,
      .popover = p.surface,
      .popover_foreground = p.text,
      .primary = p.accent,
      .primary_foreground = p.on_accent,
      .ring = p.accent,
      .scrollbar_thumb = p.border_strong,
      .selection = p.accent_tint,
      .window_border = transparent,
  };
}

// Qt's dark palette for the Fusion style, with the theme's slots in their roles.
QPalette qt_palette(const KitTheme& t, const Palette& p) {
  QPalette q;
  // Each group is set explicitly so that a widget looks the same in an inactive window as in an
  // active one.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    q.setColor(group, QPalette::Window, t.background);
    q.setColor(group, QPalette::WindowText, t.foreground);
    q.setColor(group, QPalette::Base, p.field_fill);
    q.setColor(group, QPalette::AlternateBase, p.surface);
    q.setColor(group, QPalette::Text, t.foreground);
    q.setColor(group, QPalette::PlaceholderText, t.muted_foreground);
    q.setColor(group, QPalette::Button, p.surface);
    q.setColor(group, QPalette::ButtonText, t.foreground);
    q.setColor(group, QPalette::BrightText, t.foreground);
    q.setColor(group, QPalette::Highlight, t.selection);
    q.setColor(group, QPalette::HighlightedText, t.accent_foreground);
    q.setColor(group, QPalette::ToolTipBase, t.popover);
    q.setColor(group, QPalette::ToolTipText, t.popover_foreground);
    q.setColor(group, QPalette::Link, t.primary);
    q.setColor(group, QPalette::Light, t.border);
    q.setColor(group, QPalette::Midlight, t.border);
    q.setColor(group, QPalette::Mid, t.input_border);
    q.setColor(group, QPalette::Dark, p.panel);
    q.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 160));
  }
  // Must follow the loop, which has just given the disabled group the normal text colours.
  q.setColor(QPalette::Disabled, QPalette::Text, t.muted_foreground);
  q.setColor(QPalette::Disabled, QPalette::WindowText, t.muted_foreground);
  q.setColor(QPalette::Disabled, QPalette::ButtonText, t.muted_foreground);
  return q;
}

// The kit theme's style sheets, built once per install.
struct Sheets {
  QString input;
  QString tool_tip;
  QString scroll_bar;
  QString dialog;
};

Sheets& sheets() {
  static Sheets value;
  return value;
}

Sheets sheets_for(const KitTheme& t) {
  // Each arg() fills the lowest-numbered marker left, so the calls must stay in marker order. A
  // radius of 12 is written as "12", giving "12px".
  const QString popup = QStringLiteral(
                            "QMenu, QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                            " border-radius: %4px; selection-background-color: %5; }")
                            .arg(css(t.popover))
                            .arg(css(t.popover_foreground))
                            .arg(css(t.border))
                            .arg(t.radius_large)
                            .arg(css(t.accent));
  // %3 appears twice and one arg() fills both places, so selected text keeps the normal text
  // colour.
  const QString line_edit = QStringLiteral(
                                "QLineEdit { border: 1px solid %1; border-radius: %2px; color: %3;"
                                " selection-background-color: %4; selection-color: %3; }"
                                "QLineEdit:focus { border: 1px solid %5; }")
                                .arg(css(t.input_border))
                                .arg(t.radius)
                                .arg(css(t.foreground))
                                .arg(css(t.selection))
                                .arg(css(t.ring));
  const QString tool_tip = QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px 8px; }")
                               .arg(css(t.popover))
                               .arg(css(t.popover_foreground))
                               .arg(css(t.border));
  // The add-line and sub-line rules shrink the arrow buttons to nothing. Opposite margins per
  // direction keep the handle 2 px from the long edges and 1 px from the ends.
  const QString scroll_bar =
      QStringLiteral(
          "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
          "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
          "QScrollBar::handle { background: %1; border-radius: 4px; min-height: 24px; min-width: 24px; }"
          "QScrollBar::handle:vertical { margin: 1px 2px; }"
          "QScrollBar::handle:horizontal { margin: 2px 1px; }"
          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(css(t.scrollbar_thumb));
  const QString dialog =
      QStringLiteral("QDialog { background: %1; color: %2; }").arg(css(t.popover)).arg(css(t.popover_foreground));
  // `input` includes the popup rules for the edit's context menu. `dialog` joins all the rules
  // because a sheet set on a dialog also applies to its children.
  return Sheets{
      .input = line_edit + popup,
      .tool_tip = tool_tip,
      .scroll_bar = scroll_bar,
      .dialog = line_edit + popup + tool_tip + dialog + scroll_bar,
  };
}

}  // namespace

Palette Palette::make() {
  // Shared by the accent and its three tints, so they change together. An alpha of 26 out of 255
  // is about 10% opaque; the backdrop's 148 is about 58%.
  const QRgb accent = 0xF7DF1E;
  return Palette{
      .accent = rgba(accent),
      .on_accent = rgba(0x171300),
      .error = rgba(0xEC7A70),
      .background = rgba(0x212830),
      .panel = rgba(0x1B2128),
      .surface = rgba(0x29313B),
      .field_fill = rgba(0x1E252D),
      .text = rgba(0xECEFF2),
      .text_secondary = rgba(0xB0B8C2),
      .muted = rgba(0x9AA4AF),
      .border = rgba(0x343D48),
      .border_strong = rgba(0x45505D),
      .accent_tint = rgba(accent, 26),
      .selected_tint = rgba(accent, 26),
      .hover_tint = rgba(accent, 26),
      .backdrop = rgba(0x080C10, 148),
      .stage = rgba(0x13181E),
      .tile = rgba(0x1C232B),
      .tile_border = rgba(0x2B333D),
      .danger = rgba(0xD93A2F),
      .danger_bright = rgba(0xE5484D),
      .success = rgba(0x3DD68C),
  };
}

// May be called again: the palette, theme, font and sheets are then replaced, while the Fusion
// style is created only the first time.
void Palette::install(QWidget* window) {
  const Palette palette = make();
  installed() = palette;
  // Dark mode first: Fusion with a dark base palette, then the overrides.
  static const bool fusion = (QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))), true);
  (void)fusion;
  // The steps below depend on this one: the font, the Qt palette and the sheets are all derived
  // from the stored theme.
  theme() = theme_for(palette);
  const KitTheme& t = theme();
  QFont font(t.font_family);
  font.setPixelSize(static_cast<int>(t.text_size));
  QApplication::setFont(font);
  QApplication::setPalette(qt_palette(t, palette));
  // Widgets keep the sheet text they were given, so those styled before a later install need
  // styling again to pick up the new one.
  sheets() = sheets_for(t);
  if (window) window->update();
}

Palette Palette::global() {
  if (!installed()) fatal("no global of type kest::palette::Palette has been installed");
  return *installed();
}

// The reference stays valid for the life of the process, but a later install changes the value
// behind it; copy it to keep the old one.
const KitTheme& kit_theme() { return theme(); }

const QString& input_style_sheet() { return sheets().input; }

const QString& tool_tip_style_sheet() { return sheets().tool_tip; }

void style_scroll_bars(QAbstractScrollArea* area) {
  // Set on the bars and not on the area, so the area's content does not inherit a style sheet.
  area->verticalScrollBar()->setStyleSheet(sheets().scroll_bar);
  area->horizontalScrollBar()->setStyleSheet(sheets().scroll_bar);
}

void style_dialog(QWidget* dialog) { dialog->setStyleSheet(sheets().dialog); }

QString css(const QColor& color) {
  // Alpha is written on the 0 to 255 scale, as Qt style sheets accept it: the accent tint becomes
  // "rgba(247, 223, 30, 26)".
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

QColor with_alpha(QColor color, double factor) {
  // Scales the present alpha instead of replacing it: 26 with a factor of 0.5 ends near 13. The
  // product should stay within 0 to 1, the range setAlphaF() takes.
  color.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return color;
}

}  // namespace kest::palette
