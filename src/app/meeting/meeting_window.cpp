#include "app/meeting/meeting_window.hpp"

#include <map>
#include <utility>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/meeting/controls/meeting_controls.hpp"
#include "app/meeting/stage/meeting_screen.hpp"

namespace kest::meeting {
namespace {

// The open meeting windows by (server base address, meeting code). A closed
// window's entry stays and counts as absent.
using WindowKey = std::pair<std::string, std::string>;
std::map<WindowKey, QPointer<MeetingWindow>>& open_windows() {
  static std::map<WindowKey, QPointer<MeetingWindow>> windows;
  return windows;
}

}  // namespace

MeetingWindow::MeetingWindow(MeetingTarget target, MeetingServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("meeting-window");
  setWindowTitle(QString::fromStdString("Kest meeting " + target.code));
  setMinimumSize(MeetingWindowOptions::min_width, MeetingWindowOptions::min_height);
  resize(MeetingWindowOptions::width, MeetingWindowOptions::height);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  view_ = new MeetingView(std::move(target), std::move(services), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The screen draws the window bar itself: its content changes with the phase.
  screen_ = new MeetingScreen(*view_);
  layout->addWidget(screen_, 1);
  controls_ = new MeetingControls(*view_, this);
  controls_->attach_to(*screen_);
}

MeetingWindow::~MeetingWindow() {
  // The chat input and the panel's lists are kept by the controls, not by
  // the screen's tree.
  controls_->detach_kept();
  delete screen_;
}

void MeetingWindow::closeEvent(QCloseEvent* event) {
  view_->close_request();
  event->accept();
}

void open_meeting_window(MeetingTarget target) {
  WindowKey key{target.client.base(), target.code};
  auto& windows = open_windows();
  if (auto found = windows.find(key); found != windows.end() && found->second) {
    MeetingWindow* window = found->second;
    window->show();
    window->raise();
    window->activateWindow();
    return;
  }
  auto* window = new MeetingWindow(std::move(target), MeetingServices::global());
  window->show();
  window->activateWindow();
  windows[std::move(key)] = window;
}

}  // namespace kest::meeting
