/*
 * Builds the rows of window buttons, keeps the maximise icon true to the window's state and lays
 * resize bands along the window's edges. The constructor already makes both rows, but the bar
 * learns its real window only when shown: showEvent then filters that window's events, installs
 * the bands and builds the rows again. After that, resize and state events change icons without a
 * rebuild. Buttons and bands accept their presses, which therefore do not start a move of the
 * window.
 */
#include "app/chrome/window_bar.hpp"

#include <vector>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"
#include "app/ui/drag_area.hpp"
#include "app/ui/icon.hpp"

namespace kest::chrome {
namespace {

// The result is both the icon's name and the button's object name, which set_maximized compares to
// see whether the icon must change.
QString name_of(WindowButton kind, bool maximized) {
  switch (kind) {
    case WindowButton::Minimize:
      return QStringLiteral("window-minimize");
    case WindowButton::Maximize:
      return maximized ? QStringLiteral("window-restore") : QStringLiteral("window-maximize");
    case WindowButton::Close:
      return QStringLiteral("window-close");
  }
  return {};
}

// A 34 px square holding a 24 px disc and the kind's icon. Takes left and right
// presses, so they never reach the drag region behind it.
class ButtonWidget : public QWidget {
 public:
  ButtonWidget(WindowButton kind, bool maximized, QColor text) : kind_(kind), text_(text) {
    setFixedSize(34, 34);
    setAttribute(Qt::WA_Hover);
    disc_ = new ui::Box;
    disc_->setObjectName(QStringLiteral("disc"));
    disc_->setFixedSize(24, 24);
    disc_->set_row()->set_radius(ui::round_radius);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(disc_, 0, Qt::AlignCenter);
    // The object name is still empty here, so this first call makes the icon. It must follow the
    // creation of disc_, which the icon is added to.
    set_maximized(maximized);
    restyle();
  }

  void set_maximized(bool maximized) {
    const QString name = name_of(kind_, maximized);
    // Minimize and Close keep one name and stop here on later calls. Maximize goes on only when
    // the state has flipped, so a run of resize events makes no new icons.
    if (name == objectName()) return;
    setObjectName(name);
    delete icon_;
    icon_ = new ui::Icon(name, 16, text_);
    disc_->add(icon_, Qt::AlignCenter);
  }

  WindowButton kind() const { return kind_; }

 protected:
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    restyle();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    // A press does not outlive the pointer's leaving: a later release without a new press does
    // nothing.
    pressed_ = false;
    restyle();
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    restyle();
  }
  // Qt sends the second press of a double click here, not to mousePressEvent, so pressed_ stays
  // false and the release after it does nothing: a double click acts once.
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Releasing outside the button cancels the click.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    restyle();
    // Comes last, with the state already reset, so that no member is touched after the window has
    // changed or closed.
    if (click) act();
  }

 private:
  // Pressed is tested before hovered because a pressed button is normally hovered too.
  void restyle() { disc_->set_fill(palette::with_alpha(text_, pressed_ ? 0.3 : hovered_ ? 0.15 : 0.1)); }

  void act() {
    QWidget* w = window();
    switch (kind_) {
      case WindowButton::Minimize:
        w->showMinimized();
        break;
      case WindowButton::Maximize:
        ui::zoom_window(w);
        break;
      case WindowButton::Close:
        w->close();
        break;
    }
  }

  WindowButton kind_;
  QColor text_;
  ui::Box* disc_;
  ui::Icon* icon_ = nullptr;
  bool hovered_ = false;
  bool pressed_ = false;
};

// One of the bands: a child of the window that stands for one side or, with two edges set, for a
// corner. Its edges decide the cursor, the place and the resize asked for.
class EdgeBand : public QWidget {
 public:
  EdgeBand(QWidget* window, Qt::Edges edges) : QWidget(window), edges_(edges) {
    setObjectName(QStringLiteral("edge-band"));
    const bool horizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
    const bool vertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
    // The diagonal from top left to bottom right. The other two corners are what remains when all
    // three tests fail.
    const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
    setCursor(horizontal ? Qt::SizeHorCursor
              : vertical ? Qt::SizeVerCursor
              : falling  ? Qt::SizeFDiagCursor
                         : Qt::SizeBDiagCursor);
  }

  // Sides are 5 px thick and stop 10 px short of both ends, leaving room for the 10 px corner
  // squares. In an 800 x 600 window the right band is at (795, 10), 5 x 580, and the bottom right
  // corner at (790, 590), 10 x 10.
  void place(QSize window) {
    constexpr int band = 5, corner = 10;
    const int w = window.width(), h = window.height();
    const bool left = edges_ & Qt::LeftEdge, right = edges_ & Qt::RightEdge;
    const bool top = edges_ & Qt::TopEdge, bottom = edges_ & Qt::BottomEdge;
    const int x = left ? 0 : right ? w - (top || bottom ? corner : band) : corner;
    const int y = top ? 0 : bottom ? h - (left || right ? corner : band) : corner;
    const int width = (left || right) ? (top || bottom ? corner : band) : w - 2 * corner;
    const int height = (top || bottom) ? (left || right ? corner : band) : h - 2 * corner;
    setGeometry(x, y, width, height);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // The handle is null until the window has a native window; the press is then taken without a
    // resize. Otherwise the window system runs the resize, so no mouse moves are handled here.
    if (event->button() == Qt::LeftButton)
      if (QWindow* handle = window()->windowHandle()) handle->startSystemResize(edges_);
  }

 private:
  Qt::Edges edges_;
};

// Places and shows the bands of one window. This object and the bands are children of the window
// and are deleted with it; bands_ does not own them.
class EdgeBands : public QObject {
 public:
  explicit EdgeBands(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("edge-bands"));
    for (const Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                                  Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                                  Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge})
      bands_.push_back(new EdgeBand(window, edges));
    // Installed after the bands are made, so that their own ChildAdded events do not run update()
    // on a half-filled list.
    window->installEventFilter(this);
    update();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::WindowStateChange:
      // A child added later is stacked above the bands and could take the presses at the edges, so
      // they are raised again.
      case QEvent::ChildAdded:
      case QEvent::Show:
        update();
        break;
      default:
        break;
    }
    // The window still handles the event itself.
    return false;
  }

 private:
  // Equal minimum and maximum sizes mean a fixed size: the bands are then hidden and let presses
  // through to what lies below.
  void update() {
    // A maximised or full-screen window cannot be resized by its edges.
    const bool resizable = !ui::shows_maximized(window_) && !window_->isFullScreen() &&
                           window_->minimumSize() != window_->maximumSize();
    for (EdgeBand* band : bands_) {
      band->place(window_->size());
      band->setVisible(resizable);
      band->raise();
    }
  }

  QWidget* window_;
  std::vector<EdgeBand*> bands_;
};

}  // namespace

WindowBar::WindowBar(QWidget* parent) : QWidget(parent) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  middle_ = new QWidget;
  middle_->setObjectName(QStringLiteral("window-bar-middle"));
  auto* middle_layout = new QHBoxLayout(middle_);
  middle_layout->setContentsMargins(0, 0, 0, 0);
  middle_->setMinimumWidth(0);
  // Ignored keeps wide content from forcing the window wider; the stretch of 1 gives the middle
  // all the width the button rows leave.
  middle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  layout_->addWidget(middle_, 1);
  ui::drag_area(this);
  // Without a parent, window() is the bar itself at this point, so the state read for these rows
  // may not be the final window's.
  rebuild();
}

WindowBar* WindowBar::add(QWidget* child) {
  static_cast<QHBoxLayout*>(middle_->layout())->addWidget(child, 0, Qt::AlignVCenter);
  return this;
}

WindowBar* WindowBar::set_leading_controls(bool on) {
  leading_ = on;
  rebuild();
  return this;
}

WindowBar* WindowBar::set_trailing_controls(bool on) {
  trailing_ = on;
  rebuild();
  return this;
}

WindowBar* WindowBar::set_padding(int left, int top, int right, int bottom) {
  layout_->setContentsMargins(left, top, right, bottom);
  return this;
}

// Deleting a row also takes it out of the layout, so index 0 is again in front of the middle and
// addWidget again behind it. The deletion is immediate: do not call this from a button's own event
// handler. The default layout has no start buttons, so its leading row is empty.
void WindowBar::rebuild() {
  delete start_row_;
  delete end_row_;
  start_row_ = leading_ ? window_buttons(default_button_layout.start) : nullptr;
  end_row_ = trailing_ ? window_buttons(default_button_layout.end) : nullptr;
  if (start_row_) layout_->insertWidget(0, start_row_, 0, Qt::AlignVCenter);
  if (end_row_) layout_->addWidget(end_row_, 0, Qt::AlignVCenter);
}

QWidget* WindowBar::window_buttons(const std::array<std::optional<WindowButton>, 3>& buttons) {
  const QColor text = palette::Palette::global().text;
  const QWidget* w = window();
  const bool maximized = ui::shows_maximized(w);
  const bool can_maximize = w->minimumSize() != w->maximumSize();
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for (const auto& slot : buttons) {
    // Size limits are read only here, so a later change to them shows at the next rebuild.
    if (!slot || (*slot == WindowButton::Maximize && !can_maximize)) continue;
    layout->addWidget(new ButtonWidget(*slot, maximized, text), 0, Qt::AlignVCenter);
  }
  return row;
}

bool WindowBar::eventFilter(QObject* watched, QEvent* event) {
  // The window manager may carry out a state change later, or never: the
  // size tells what happened.
  const bool state_may_show = event->type() == QEvent::WindowStateChange || event->type() == QEvent::Resize;
  if (watched == watched_window_ && state_may_show) {
    const bool maximized = ui::shows_maximized(watched_window_);
    // Buttons are gathered first: set_maximized replaces a button's icon,
    // which would leave a deleted widget in a list still being walked.
    std::vector<ButtonWidget*> buttons;
    // ButtonWidget has no Q_OBJECT, so findChildren cannot select it by type; the cast does.
    for (QWidget* child : findChildren<QWidget*>())
      if (auto* button = dynamic_cast<ButtonWidget*>(child)) buttons.push_back(button);
    for (ButtonWidget* button : buttons) button->set_maximized(maximized);
  }
  return false;
}

void WindowBar::showEvent(QShowEvent* event) {
  QWidget* w = window();
  // Showing the bar again in the same window changes nothing. In another window the filter moves
  // along, so that only one window drives the icons.
  if (w != this && w != watched_window_) {
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = w;
    w->installEventFilter(this);
    install_edge_bands(w);
    // The rows made earlier may reflect another widget's state and size limits.
    rebuild();
  }
  QWidget::showEvent(event);
}

void install_edge_bands(QWidget* window) {
  // The name is the one EdgeBands gives itself, so several bars in one window share one set of
  // bands.
  if (window->findChild<QObject*>(QStringLiteral("edge-bands"), Qt::FindDirectChildrenOnly)) return;
  new EdgeBands(window);
}

}  // namespace kest::chrome
