#pragma once
// The application's one colour table (a dark theme with a yellow accent) and the
// Qt theme derived from it.
#include <QColor>
#include <QString>

class QAbstractScrollArea;
class QWidget;

namespace kest::palette {

struct Palette {
  QColor accent;
  QColor on_accent;
  QColor error;
  QColor background;
  QColor panel;
  QColor surface;
  QColor field_fill;
  QColor text;
  QColor text_secondary;
  QColor muted;
  QColor border;
  QColor border_strong;
  QColor accent_tint;
  QColor selected_tint;
  QColor hover_tint;
  QColor backdrop;
  QColor stage;
  QColor tile;
  QColor tile_border;
  QColor danger;
  QColor danger_bright;
  QColor success;

  // The fixed values.
  static Palette make();
  // Installs the palette as the process global, brings the widget kit's theme in
  // line with it and asks `window` (may be null) to redraw. UI thread only.
  static void install(QWidget* window);
  // A copy of the installed palette; stops the process when none is installed.
  static Palette global();

  bool operator==(const Palette&) const = default;
};

// The widget kit's theme as set by `Palette::install`: dark mode, the font, the
// radii and the named colour slots, applied to Qt's Fusion style.
struct KitTheme {
  bool dark = true;
  QString font_family;
  double text_size = 0;
  double radius = 0;
  double radius_large = 0;
  QColor accent;             // hover fill of the kit's list and menu rows
  QColor accent_foreground;  // text on `accent`
  QColor background;         // window background
  QColor border;
  QColor caret;
  QColor foreground;  // default text
  QColor input_border;
  QColor muted_foreground;
  QColor popover;  // pop-up surface
  QColor popover_foreground;
  QColor primary;
  QColor primary_foreground;
  QColor ring;  // focus ring
  QColor scrollbar_thumb;
  QColor selection;
  QColor window_border;

  bool operator==(const KitTheme&) const = default;
};

// The kit theme installed last (defaults before any install).
const KitTheme& kit_theme();

// The kit theme's style sheets, each set on the widgets it styles and never on
// the whole application: an application-wide sheet sends every widget through
// Qt's style-sheet style, which makes each first show many times slower. Built
// by `Palette::install`; empty before it.
//
// A line edit, and the context menu it opens.
const QString& input_style_sheet();
// The tooltips of the widget that carries this sheet.
const QString& tool_tip_style_sheet();
// Gives the area's two scroll bars the kit's thin bars.
void style_scroll_bars(QAbstractScrollArea* area);
// Gives a dialog of the kit (a file chooser) every rule of the theme.
void style_dialog(QWidget* dialog);

// `color` as a style-sheet value.
QString css(const QColor& color);

// `color` with its alpha multiplied by `factor`.
QColor with_alpha(QColor color, double factor);

}  // namespace kest::palette
