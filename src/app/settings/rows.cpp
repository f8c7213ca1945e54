/*
 * Builds the rows and small pieces that the settings sections are put together from. The builders
 * keep no state: each call reads the page or its arguments and returns a new element, which the
 * caller places. Clicks go back to the page, which saves a setting or records the open list, and
 * the next render draws the rows again from the new state.
 */
#include "app/settings/rows.hpp"

#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// The label of a key: the server's wording, or the key with spaces.
QString key_label(const api::StringMap& labels, const std::string& key) {
  // The server's wording wins. Without one, a key such as "mute_on_join" reads "mute on join".
  if (const auto found = labels.find(key); found != labels.end()) return QString::fromStdString(found->second);
  return QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char(' '));
}

}  // namespace

ui::Box* stack(int gap) {
  auto* box = new ui::Box;
  box->set_column(gap);
  return box;
}

ui::Box* rule(const Palette& p) {
  auto* line = new ui::Box;
  line->setFixedHeight(1);
  line->set_fill(p.border);
  return line;
}

QWidget* spaced_caption(const Palette& p, const QString& text, int top, int bottom) {
  auto* caption = ui::caption(p, text);
  caption->setContentsMargins(0, top, 0, bottom);
  return caption;
}

QWidget* toggle_row(SettingsPage& page, const Palette& p, const std::string& group, const std::string& key) {
  const auto& document = page.document();
  if (!document) return new QWidget;
  const bool prefs = group == "prefs";
  const api::Json& values = prefs ? document->prefs : document->defaults;
  const auto found = values.is_object() ? values.find(key) : values.end();
  // Only a boolean true counts as on: a missing key, a value of another type or a map that is not
  // an object all read as off.
  const bool on = values.is_object() && found != values.end() && found->is_boolean() && found->get<bool>();
  const QString label = key_label(prefs ? document->pref_labels : document->option_labels, key);
  auto* row = ui::checkbox(p, QString::fromStdString(group + "-" + key), label, on);
  // The click saves the opposite of the value this row was drawn with, not of the value at the
  // time of the click. With the page as context, the connection ends when the page goes, so the
  // captured reference is not used after it.
  QObject::connect(row, &ui::Box::clicked, &page,
                   [&page, group, key, on] { page.save_setting(group, key, api::Json(!on)); });
  return row;
}

QWidget* choice_row(SettingsPage& page, const Palette& p, const QString& key, const QString& caption,
                    const std::vector<ChoiceOption>& options, const std::string& current, ChoiceHandler on_choose) {
  const bool open = page.open_choice() == key;
  auto* column = stack(7);
  column->add(ui::caption(p, caption));

  // A current value that is not among the options is shown as it is, so the box does not hide a
  // setting it has no label for.
  QString shown = QString::fromStdString(current);
  for (const auto& [value, label] : options) {
    if (value == current) {
      shown = label;
      break;
    }
  }
  auto* box = dropdown(p, QStringLiteral("dd-") + key, shown, open);
  // The handler acts on the state drawn: an open list closes, a closed one opens. The page holds a
  // single open key, so opening this list closes any other.
  QObject::connect(box, &ui::Box::clicked, &page, [&page, key, open] {
    page.set_open_choice(open ? std::nullopt : std::optional<QString>(key));
    page.notify();
  });
  column->add(box);

  if (open) {
    auto* list = new ui::Box;
    list->set_column(0)->set_padding(5, 5)->set_radius(10)->set_border(p.border_strong, 1)->set_fill(p.surface);
    for (std::size_t index = 0; index < options.size(); ++index) {
      const auto& [value, label] = options[index];
      auto* option = ui::clickable(new ui::Box, p.hover_tint);
      // The id uses the option's position and not its value: the second option of the key "theme"
      // is "dd-theme-1".
      option->setObjectName(QStringLiteral("dd-%1-%2").arg(key).arg(index));
      option->set_row(0)->set_padding(10, 7)->set_radius(7)->set_text_size(14);
      auto* text = new ui::Label(label);
      if (value == current) {
        QFont bold = text->font();
        bold.setWeight(QFont::Bold);
        text->setFont(bold);
      }
      option->add(text, {}, 1);
      // The value and the handler are captured as copies, because the options belong to the caller
      // and may be gone by the time of the click. The list is closed before the handler runs and
      // the page notified after it, so the redraw shows both changes.
      QObject::connect(option, &ui::Box::clicked, &page, [&page, value, on_choose] {
        page.set_open_choice(std::nullopt);
        on_choose(page, value);
        page.notify();
      });
      list->add(option);
    }
    column->add(list);
  }
  return column;
}

ui::Box* dropdown(const Palette& p, const QString& id, const QString& text, bool open) {
  auto* box = ui::clickable(new ui::Box, p.hover_tint);
  box->setObjectName(id);
  box->setFixedHeight(42);
  box->set_row(8)->set_padding(14, 0)->set_radius(10)->set_border(open ? p.accent : p.border, 1)->set_fill(p.field_fill);
  box->set_text_size(14.5);
  auto* shown = new ui::Label(text);
  // A long text is cut and not wrapped, since the box has a fixed height.
  shown->set_elide(true);
  box->add(shown, Qt::AlignVCenter, 1);
  box->add(ui::icon(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 16, p.text_secondary),
           Qt::AlignVCenter);
  return box;
}

ui::Box* on_off(const Palette& p, const QString& text, bool on) {
  auto* pill = new ui::Box;
  pill->setObjectName(on ? QStringLiteral("pill-on") : QStringLiteral("pill-off"));
  pill->set_row(0)->set_padding(7, 0)->set_radius(ui::round_radius)->set_text_size(11)->set_text_weight(700);
  pill->set_fill(on ? p.accent : p.field_fill);
  pill->set_text_color(on ? p.on_accent : p.text_secondary);
  // The label takes the pill's font itself: a row made before its list is
  // placed would otherwise take its list's size when the list moves in.
  auto* label = new ui::Label(text.toUpper());
  label->setFont(pill->font());
  pill->add(label);
  return pill;
}

ui::Box* state_row(const Palette& p, bool on, const char* hint_id, const QString& text) {
  auto* row = new ui::Box;
  row->set_row(8);
  row->add(on_off(p, on ? QStringLiteral("On") : QStringLiteral("Off"), on), Qt::AlignVCenter);
  auto* hint = ui::hint(p, text);
  hint->setObjectName(hint_id);
  row->add(hint, Qt::AlignVCenter, 1);
  return row;
}

ui::Label* wrapped_hint(const Palette& p, const QString& text) {
  auto* hint = ui::hint(p, text);
  hint->set_wrap(true);
  return hint;
}

// The error is shown in the pane above, so "Loading…" must not go on promising an answer. The
// label itself stays, only without text.
QWidget* waiting_line(const SettingsPage& page, const Palette& p) {
  auto* line = new ui::Label(page.error() ? QString() : QStringLiteral("Loading…"));
  line->setObjectName("settings-waiting");
  line->set_color(p.muted);
  return line;
}

}  // namespace kest::settings
