/*
 * Opens a private X display and covers it with two coloured windows. The constructor goes from
 * display to connection to windows and returns at the first step that fails, so ready() need only
 * look at the right window, the last one made.
 */
#include "e2e/shared_screen.hpp"

#include <X11/Xlib.h>

#include <optional>

#include "call/private_display.hpp"
#include "engine/capture/coloured_window.hpp"

namespace kest::e2e {

struct SharedScreen::Impl {
  call::testing::PrivateDisplay display;
  std::unique_ptr<Display, int (*)(Display*)> connection{nullptr, XCloseDisplay};
  std::optional<engine::testing::ColouredWindow> left;
  std::optional<engine::testing::ColouredWindow> right;
};

SharedScreen::SharedScreen(std::uint32_t left_rgb, std::uint32_t right_rgb) : impl_(std::make_unique<Impl>()) {
  if (!impl_->display.ready()) return;
  // A null name makes Xlib read DISPLAY, so the private display must be up first.
  impl_->connection.reset(XOpenDisplay(nullptr));
  if (!impl_->connection) return;
  impl_->left.emplace(impl_->connection.get(), 0, 0, split, height, left_rgb);
  // Starts where the left one ends: 1280 + (1920 - 1280) fills the width without a gap.
  impl_->right.emplace(impl_->connection.get(), split, 0, width - split, height, right_rgb);
}

SharedScreen::~SharedScreen() {
  // The windows go before their connection.
  impl_->right.reset();
  impl_->left.reset();
}

bool SharedScreen::ready() const { return impl_->right.has_value(); }

}  // namespace kest::e2e
