#pragma once
// The bar across the top of the program's frameless windows: a drag region that
// moves the window, the page's own content in its middle and the window buttons
// (minimise, maximise or restore, close) at its end. The windows count as
// decorated by the system (no rounded client-side frame), so a right press on
// the bar opens no window menu.
#include <array>
#include <optional>

#include <QWidget>

class QHBoxLayout;

namespace kest::ui {
class Box;
}

namespace kest::chrome {

enum class WindowButton { Minimize, Maximize, Close };

// Window-button places at the start and at the end of the bar.
struct ButtonLayout {
  std::array<std::optional<WindowButton>, 3> start;
  std::array<std::optional<WindowButton>, 3> end;
};

// Qt reports no platform button layout; this is the one used (as on Windows).
inline constexpr ButtonLayout default_button_layout{
    {}, {WindowButton::Minimize, WindowButton::Maximize, WindowButton::Close}};

class WindowBar : public QWidget {
  Q_OBJECT
 public:
  explicit WindowBar(QWidget* parent = nullptr);

  // Page content, drawn in the middle in the order added.
  WindowBar* add(QWidget* child);
  // Draw the buttons the layout places at the start / at the end of the bar.
  WindowBar* set_leading_controls(bool on);
  WindowBar* set_trailing_controls(bool on);
  bool leading_controls() const { return leading_; }
  bool trailing_controls() const { return trailing_; }
  // The bar's padding, like any element's.
  WindowBar* set_padding(int left, int top, int right, int bottom);
  QWidget* middle() const { return middle_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Builds the button rows anew from the window's current state.
  void rebuild();
  QWidget* window_buttons(const std::array<std::optional<WindowButton>, 3>& buttons);

  QHBoxLayout* layout_;
  QWidget* middle_;
  QWidget* start_row_ = nullptr;
  QWidget* end_row_ = nullptr;
  QWidget* watched_window_ = nullptr;
  bool leading_ = true;
  bool trailing_ = true;
};

// Invisible bands along the window's edges and corners that start a system
// resize. Installed once per window (the window bar does it on first show).
void install_edge_bands(QWidget* window);

}  // namespace kest::chrome
