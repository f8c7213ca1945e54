#pragma once
// The call's top bar, laid inside the window bar: the meeting chip ("info"),
// the status tags, the meeting clock, and at the right end the layout chip
// ("view") and the full-screen button ("fullscreen"). UI thread only.

#include <functional>
#include <vector>

#include <QPointF>
#include <QString>
#include <QWidget>

#include "app/meeting/stage/frame_texts.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

struct TopBarInput {
  QString title;
  std::vector<StatusTag> tags;
  QString clock;
  bool speaker_view = false;
};

struct TopBarActions {
  std::function<void(QPointF)> info;  // anchored at the pointer in window pixels
  std::function<void(QPointF)> view;
  std::function<void()> full_screen;
};

// One row that takes the window bar's free width.
QWidget* render_top_bar(const palette::Palette& p, const TopBarInput& input, const TopBarActions& actions);

// A palette colour by its entry number.
QColor palette_entry(const palette::Palette& p, int entry);

}  // namespace kest::meeting
