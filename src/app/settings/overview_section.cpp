// The Overview server section: the server's version, seven figures and the
// meetings running now.
#include "app/ui/flow_layout.hpp"
#include "app/settings/overview_figures.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// The card is named after its figure's label, while the value label inside has the same name in
// each tile. The fixed width keeps the tiles equal, however long a value is.
QWidget* tile(const Palette& p, const OverviewTile& figure) {
  auto* card = ui::card(p);
  card->setObjectName(QStringLiteral("tile-") + figure.label);
  card->setFixedWidth(170);
  card->set_column(2)->set_padding(14, 14);
  auto* value = new ui::Label(figure.value);
  value->setObjectName("tile-value");
  QFont font = value->font();
  ui::set_font_px(font, 22);
  font.setWeight(QFont::Bold);
  value->setFont(font);
  card->add(value);
  auto* label = new ui::Label(figure.label);
  label->set_color(p.text_secondary);
  QFont small = label->font();
  ui::set_font_px(small, 12.5);
  label->setFont(small);
  card->add(label);
  return card;
}

}  // namespace

QWidget* overview_section(SettingsPage& page, const Palette& p) {
  const auto& overview = page.overview();
  // Until the first overview arrives the waiting line stands in. It goes blank once the page has
  // an error, which the pane shows above the section.
  if (!overview) return waiting_line(page, p);
  auto* section = stack(0);
  section->setObjectName("overview-section");
  // Both texts go into one arg call, which replaces the two places in a single pass: a "%2" inside
  // the address would not be taken for the version's place.
  auto* version = ui::hint(p, QStringLiteral("%1 runs Kest %2.")
                                  .arg(display_address(page.login()).value_or(QString()),
                                       QString::fromStdString(overview->version)));
  version->setObjectName("overview-version");
  version->setContentsMargins(0, 0, 0, 14);
  section->add(version);
  auto* tiles = new QWidget;
  auto* flow = new ui::FlowLayout(10, 10);
  tiles->setLayout(flow);
  // The tiles keep the order of overview_tiles; the flow layout wraps them to the width there is.
  for (const auto& figure : overview_tiles(*overview)) flow->addWidget(tile(p, figure));
  section->add(tiles);
  section->add(spaced_caption(p, "Live now", 18, 6));
  // An empty list gets a hint, so that the caption never stands over nothing.
  if (overview->live.empty()) {
    section->add(wrapped_hint(p,
                              "No meetings running. Meetings in progress on this server show here, with how many "
                              "people are in each."));
  } else {
    auto* rows = stack(0);
    for (const auto& meeting : overview->live) rows->add(live_row(page, p, meeting));
    section->add(rows);
  }
  return section;
}

}  // namespace kest::settings
