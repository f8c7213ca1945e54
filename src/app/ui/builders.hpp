#pragma once
// The shared element builders every page uses: free functions that take the
// caller's palette, return a fresh styled widget (ids are objectNames) and attach
// no click handler; callers connect to `Box::clicked` themselves.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <QColor>
#include <QString>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"
#include "app/ui/icon.hpp"
#include "app/ui/label.hpp"

class QLineEdit;

namespace kest::ui {

using palette::Palette;

// Buttons, fields and notes.
Box* primary_button(const Palette& p, const QString& id, const QString& label, bool disabled);
Box* secondary_button(const Palette& p, const QString& id, const QString& label);
Box* icon_button(const Palette& p, const QString& id, const QString& icon_name, double icon_size);
// A caption above the kit's text input; `input` is re-parented into the field.
Box* field(const Palette& p, const QString& label, QLineEdit* input);
// The field's text-box look without the caption; gives `input` back.
QLineEdit* style_input(const Palette& p, QLineEdit* input);
Label* caption(const Palette& p, const QString& text);
Label* hint(const Palette& p, const QString& text);
Box* error_note(const Palette& p, const QString& message);
Box* info_note(const Palette& p, const QString& message);

// Menu rows and checkboxes.
Box* menu_item(const Palette& p, const QString& id, const std::optional<QString>& icon_name, const QString& label,
               bool danger);
// The participant menu's row: as above without icon, its click bound to `action`.
Box* menu_item(const Palette& p, const QString& id, const QString& label, bool danger, std::function<void()> action);
Box* check_item(const Palette& p, const QString& id, const QString& label, bool ticked);
Label* menu_heading(const Palette& p, const QString& text);
Box* checkbox(const Palette& p, const QString& id, const QString& label, bool ticked);

// Menus, cards, avatars and icons.
Box* menu_panel(const Palette& p, double width);
Box* menu_separator(const Palette& p);
Box* card(const Palette& p);
Icon* icon(const QString& name, double size, const QColor& color);
Box* avatar(const QString& name, double size);
// The avatar's background for a name: one of ten hues, chosen by a hash of its UTF-8 bytes.
std::uint32_t avatar_hash(const QString& name);
QColor avatar_color(const QString& name);
QString initials(const QString& name);

// Behaviour added to an element, which is returned.
QWidget* tooltip(QWidget* element, const QString& text);
Box* clickable(Box* element, const QColor& hover);
// A container holding `element` and, when selected, an accent bar 8 px to its left.
QWidget* selectable_row(const Palette& p, QWidget* element, bool selected);
// One entry of the portal's navigation rail; `on_click` runs the section switch
// (the caller holds only a weak handle of the portal in it).
QWidget* rail_item(const Palette& p, const QString& id, const QString& icon_name, const QString& label, bool active,
                   std::function<void()> on_click);

enum class PictureFormat { Png, Jpeg, Webp };
// The picture type of a file name by its extension (ASCII case folded).
std::optional<std::pair<PictureFormat, QString>> picture_mime(const QString& name);

}  // namespace kest::ui
