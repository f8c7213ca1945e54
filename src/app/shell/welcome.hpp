#pragma once
// The welcome screen: logo, tagline, "Join a meeting", "Sign in", and the
// footer with the settings link and the version line.

#include <functional>

#include <QWidget>

#include "app/ui/palette.hpp"

namespace kest::app {

struct WelcomeActions {
  std::function<void()> join;      // "welcome-join"
  std::function<void()> sign_in;   // "welcome-sign-in"
  std::function<void()> settings;  // "welcome-settings"
};

QWidget* build_welcome(const palette::Palette& palette, WelcomeActions actions, QWidget* parent);

}  // namespace kest::app
