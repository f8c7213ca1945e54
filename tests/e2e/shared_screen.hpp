#pragma once
// What a screen share shows in the whole-meeting test: a private Xvfb display
// (DISPLAY names it while this lives) covered by two windows of known
// colours, the left two thirds one colour and the rest another, so that a
// picture cut, mirrored or in swapped channels shows. Kept apart from the
// test itself, whose Qt headers do not mix with Xlib's macros.

#include <cstdint>
#include <memory>

namespace kest::e2e {

class SharedScreen {
 public:
  SharedScreen(std::uint32_t left_rgb, std::uint32_t right_rgb);
  ~SharedScreen();
  SharedScreen(const SharedScreen&) = delete;
  SharedScreen& operator=(const SharedScreen&) = delete;

  bool ready() const;

  static constexpr int width = 1920;
  static constexpr int height = 1080;
  static constexpr int split = 1280;  // where the right colour starts

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kest::e2e
