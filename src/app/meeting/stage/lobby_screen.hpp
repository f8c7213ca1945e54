#pragma once
// The full-window card shown while the meeting opens, in the lobby, while
// waiting for the host ("leave-waiting") and after the end ("close-window").
// UI thread only.

#include <functional>

#include <QString>
#include <QWidget>

#include "app/ui/palette.hpp"

namespace kest::meeting {

enum class LobbyLook { Waiting, Ended };

struct LobbyActions {
  std::function<void()> leave;  // waiting look: hang up, then close the window
  std::function<void()> close;  // end look: close the window
};

QWidget* render_lobby(const palette::Palette& p, LobbyLook look, const QString& title, const QString& detail,
                      const LobbyActions& actions);

}  // namespace kest::meeting
