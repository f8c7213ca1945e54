#pragma once
// The pieces of the sign-in form: its head (logo and title), the
// forgotten-password link, the line that switches between signing in and
// creating an account, and the Back button. Each returns a fresh widget
// without click handlers; the page attaches them.

#include <QString>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"
#include "app/ui/label.hpp"

namespace kest::sign_in {

inline constexpr int form_width = 380;
inline constexpr int form_gap = 16;

// The form column (380 px, 16 px gaps) holding the logo row and the title.
ui::Box* form_head(const palette::Palette& p, const QString& title);
// "Forgot your password?" with the id "forgot", at the end of its row.
ui::Box* forgot_row(const palette::Palette& p);
// The question, then the link "switch-mode" with `link` as its text.
ui::Box* switch_line(const palette::Palette& p, const QString& question, const QString& link);
// "Back" with the id "back".
ui::Box* back_button(const palette::Palette& p);

// Makes a wrapping label ask its column for the height its text takes at
// `width` px, which a column laid out by size hints would not give it.
void keep_wrapped_height(ui::Label* label, int width);

}  // namespace kest::sign_in
