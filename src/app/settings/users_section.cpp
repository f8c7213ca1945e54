// The Users server section: the add-user form and one row per account of the
// server, with the controls to reset a password, give or take administrator
// rights and delete a user. Only the rows in view are made, so a server of
// thousands of accounts draws as fast as one of ten.
#include <QLineEdit>

#include "app/portal/lazy_column.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/settings/user_actions.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

using Users = std::shared_ptr<const std::vector<api::AdminUser>>;

// Puts the kind before the id: "pw" and 7 give "user-pw-7". The id keeps names distinct between
// rows.
QString control_id(const char* kind, std::int64_t id) { return QStringLiteral("user-%1-%2").arg(kind).arg(id); }

// Only exactly one is singular, so zero reads "0 meetings".
QString meetings_text(std::int64_t meetings) {
  return meetings == 1 ? QStringLiteral("1 meeting") : QStringLiteral("%1 meetings").arg(meetings);
}

// Changes the label's own font and hands the same label back, so it can wrap a new label in one
// expression. The size is a double because rows use halves such as 14.5.
ui::Label* sized(ui::Label* label, double px, int weight) {
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  return label;
}

ui::Box* icon_control(const Palette& p, const QString& id, const char* icon, const char* tip) {
  auto* button = ui::icon_button(p, id, QString::fromLatin1(icon), 16);
  ui::tooltip(button, QString::fromLatin1(tip));
  return button;
}

// Builds the avatar, the two text lines and the controls of one account. The click handlers keep
// the id by value and never the user reference, so they do not depend on the record staying where
// it is.
QWidget* user_line(SettingsPage& page, const Palette& p, const api::AdminUser& user) {
  const std::int64_t id = user.id;
  auto* line = new ui::Box;
  line->set_row(12)->set_padding(0, 8);
  line->add(ui::avatar(QString::fromStdString(user.name), 32), Qt::AlignVCenter);

  auto* middle = stack(0);
  middle->setMinimumWidth(0);
  // An ignored width hint with a zero minimum lets the text column shrink below its content.
  // Without it a long name or address would push the controls out of a narrow row; the stretch of
  // 1 given below hands the column the spare width.
  middle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* names = new ui::Box;
  names->set_row(6);
  auto* name = sized(new ui::Label(QString::fromStdString(user.name)), 14.5, 600);
  // Cut with "…" only when the row is too narrow: it keeps its width while it fits.
  name->set_elide(true);
  name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  names->add(name, Qt::AlignVCenter);
  if (user.admin) names->add(on_off(p, QStringLiteral("admin"), true), Qt::AlignVCenter);
  if (user.temporary_password) names->add(on_off(p, QStringLiteral("temporary password"), false), Qt::AlignVCenter);
  if (user.you) names->add(on_off(p, QStringLiteral("you"), false), Qt::AlignVCenter);
  // Takes the leftover width, which keeps the tags right beside the name.
  names->box_layout()->addStretch(1);
  middle->add(names);
  auto* details = sized(new ui::Label(QString::fromStdString(user.email) + QStringLiteral(" · joined ") +
                                      QString::fromStdString(user.joined) + QStringLiteral(" · ") +
                                      meetings_text(user.meetings)),
                        12.5, 400);
  details->setObjectName(control_id("details", id));
  details->set_color(p.muted);
  details->set_elide(true);
  middle->add(details);
  line->add(middle, Qt::AlignVCenter, 1);

  auto* reset = icon_control(p, control_id("pw", id), "key", "Reset password");
  QObject::connect(reset, &ui::Box::clicked, &page, [&page, id] {
    // Pressing the key of the open row closes it, and pressing another moves the box there: with 7
    // open, 7 gives none and 8 gives 8. One optional id means at most one row is open.
    page.reset_user = page.reset_user == id ? std::nullopt : std::optional<std::int64_t>(id);
    page.notify();
  });
  line->add(reset, Qt::AlignVCenter);
  // The signed-in administrator's own row gets neither control, so they cannot drop their rights
  // or delete themselves from this list. Resetting their password stays possible.
  if (!user.you) {
    auto* admin = user.admin ? icon_control(p, control_id("admin", id), "shield", "Remove admin")
                             : icon_control(p, control_id("admin", id), "admin", "Make admin");
    QObject::connect(admin, &ui::Box::clicked, &page, [&page, id] { toggle_admin(page, id); });
    line->add(admin, Qt::AlignVCenter);
    // Deleting takes two clicks: the first stores the id and redraws, and the redrawn row offers
    // this button in place of the icon. Both carry the same object name, so a lookup by name finds
    // whichever step is showing.
    if (page.confirm_delete == id) {
      auto* confirm = ui::secondary_button(p, control_id("delete", id), "Delete?");
      confirm->set_text_color(p.error)->set_border(p.error, 1);
      QObject::connect(confirm, &ui::Box::clicked, &page, [&page, id] { delete_user(page, id); });
      line->add(confirm, Qt::AlignVCenter);
    } else {
      auto* arm = icon_control(p, control_id("delete", id), "delete", "Delete user");
      QObject::connect(arm, &ui::Box::clicked, &page, [&page, id] {
        // Overwrites an id armed earlier, so arming one row disarms the other.
        page.confirm_delete = id;
        page.notify();
      });
      line->add(arm, Qt::AlignVCenter);
    }
  }
  return line;
}

// Stacks the line, a divider and, for the selected user, the reset box. This extra part is what
// makes the row taller than its neighbours.
QWidget* user_row(SettingsPage& page, const Palette& p, const api::AdminUser& user) {
  auto* row = stack(0);
  row->setObjectName(QStringLiteral("user-row-%1").arg(user.id));
  row->add(user_line(page, p, user));
  row->add(rule(p));
  if (page.reset_user == user.id) {
    auto* box = new ui::Box;
    box->set_row(8)->set_padding(0, 8);
    // The page has a single reset input, which is placed into whichever row is open. Two open rows
    // would compete for the same widget, which is why the selection is one id and not a set.
    box->add(ui::style_input(p, page.inputs().reset_password), Qt::AlignVCenter, 1);
    auto* save = ui::primary_button(p, control_id("pw-save", user.id), "Reset", false);
    QObject::connect(save, &ui::Box::clicked, &page, [&page] { reset_user_password(page); });
    box->add(save, Qt::AlignVCenter);
    row->add(box);
  }
  return row;
}

// Rows `first` to `end` (not included), made as they come into view.
QWidget* lazy_rows(SettingsPage& page, const Palette& p, const Users& users, std::size_t first, std::size_t end) {
  // The callback runs after this function has returned, so it holds a share of the list and its
  // own copy of the palette; a reload may replace the document meanwhile. Indexes count from the
  // start of the range: with first 4, index 2 is row 6. The unsigned subtraction needs first to be
  // no greater than end.
  return new portal::LazyColumn(end - first, 0, [&page, p, users, first](std::size_t index) {
    return user_row(page, p, (*users)[first + index]);
  });
}

QWidget* user_list(SettingsPage& page, const Palette& p, const Users& users) {
  auto* list = stack(0);
  list->setObjectName("users-list");
  // The row with the open reset box is taller; the rows around it are alike.
  std::size_t open = users->size();
  // The list size stands for "no open row". It also remains when the selected id is no longer in
  // the list, for example after that user was deleted, and the list is then drawn as one run.
  for (std::size_t index = 0; index < users->size(); ++index) {
    if (page.reset_user == (*users)[index].id) {
      open = index;
      break;
    }
  }
  if (open == users->size()) {
    list->add(lazy_rows(page, p, users, 0, users->size()));
  } else {
    // With ten users and row 3 open, this run has rows 0 to 2, the open row is made at once, and
    // the last run has rows 4 to 9. If the open row is the last, the final run starts at the list
    // size and is empty.
    list->add(lazy_rows(page, p, users, 0, open));
    list->add(user_row(page, p, (*users)[open]));
    list->add(lazy_rows(page, p, users, open + 1, users->size()));
  }
  return list;
}

ui::Box* row_of(int gap) {
  auto* row = new ui::Box;
  row->set_row(gap);
  return row;
}

QWidget* add_user_form(SettingsPage& page, const Palette& p, const api::AdminSettings& admin) {
  // The inputs belong to the page and are only placed here, so typed text outlives the form, which
  // is rebuilt by a render. The ticks are likewise read back from the page.
  SettingsInputs& inputs = page.inputs();
  auto* form = stack(10);
  auto* who = row_of(8);
  who->add(ui::style_input(p, inputs.new_user_name), {}, 1);
  who->add(ui::style_input(p, inputs.new_user_email), {}, 1);
  form->add(who);

  auto* password = row_of(4);
  password->add(ui::style_input(p, inputs.new_user_password), Qt::AlignVCenter, 1);
  auto* make = icon_control(p, "new-password", "refresh", "Make another password");
  QObject::connect(make, &ui::Box::clicked, &page, [&page] { make_password(page); });
  password->add(make, Qt::AlignVCenter);
  auto* copy = icon_control(p, "copy-password", "copy", "Copy password");
  QObject::connect(copy, &ui::Box::clicked, &page, [&page] { copy_password(page); });
  password->add(copy, Qt::AlignVCenter);
  form->add(password);

  auto* choices = row_of(14);
  choices->box_layout()->addStretch(1);
  auto* temporary = ui::checkbox(p, "new-temporary", "Temporary", page.temporary);
  QObject::connect(temporary, &ui::Box::clicked, &page, [&page] {
    page.temporary = !page.temporary;
    page.notify();
  });
  choices->add(temporary, Qt::AlignVCenter);
  const bool admin_checked = page.open_choice() == QStringLiteral("new-admin");
  auto* make_admin = ui::checkbox(p, "new-admin", "Admin", admin_checked);
  // The handler works from the tick as it was drawn. This holds because each click redraws the
  // form, giving the new box a handler with the new value.
  QObject::connect(make_admin, &ui::Box::clicked, &page, [&page, admin_checked] {
    page.set_open_choice(admin_checked ? std::nullopt : std::optional<QString>(QStringLiteral("new-admin")));
    page.notify();
  });
  choices->add(make_admin, Qt::AlignVCenter);
  // The same condition add_user applies before sending, so what the box shows and what is sent
  // agree. While mail is off the box is drawn unticked, but the stored choice is kept and returns
  // once mail is on.
  const bool offered = admin.mail && admin.mail->on;
  auto* email = ui::checkbox(p, "new-email", "Email sign-in details", offered && page.send_details);
  if (offered) {
    QObject::connect(email, &ui::Box::clicked, &page, [&page] {
      page.send_details = !page.send_details;
      page.notify();
    });
  } else {
    // No click handler is connected in this branch, so the stored choice cannot change while the
    // box is dimmed.
    email->set_clickable(false);
    email->set_opacity(0.45);
    ui::tooltip(email, "Set a mail server in Email first");
  }
  choices->add(email, Qt::AlignVCenter);
  auto* add = ui::primary_button(p, "add-user", "Add user", false);
  QObject::connect(add, &ui::Box::clicked, &page, [&page] { add_user(page); });
  choices->add(add, Qt::AlignVCenter);
  form->add(choices);
  return form;
}

}  // namespace

QWidget* users_section(SettingsPage& page, const Palette& p) {
  const auto& document = page.document();
  // Before the document has loaded, or for someone who is not an administrator, the pane gets an
  // empty widget rather than a null pointer. Past this point the administrator part can be
  // dereferenced.
  if (!document || !document->admin) return new QWidget;
  const api::AdminSettings& admin = *document->admin;
  // The rows are made later, as they scroll into view, from this copy.
  const Users users = portal::rows_copy(admin.users);

  auto* section = stack(0);
  section->setObjectName("users-section");
  section->add(spaced_caption(p, "Add a user", 0, 6));
  section->add(add_user_form(page, p, admin));
  auto* hint = wrapped_hint(p,
                            "Copy the password to give it to them, or email them their sign-in details. A temporary "
                            "password is replaced by their own at their first sign-in.");
  hint->setContentsMargins(0, 10, 0, 0);
  section->add(hint);
  // Counts the accounts in the copied list, including rows not made yet.
  auto* everyone = spaced_caption(p, QStringLiteral("Everyone (%1)").arg(users->size()), 18, 6);
  everyone->setObjectName("users-count");
  section->add(everyone);
  section->add(user_list(page, p, users));
  return section;
}

}  // namespace kest::settings
