/*
 * Shows a plain window for a meeting and keeps a registry so that each server and code pair has at
 * most one open. A closed window deletes itself, which empties its guarded pointer in the
 * registry.
 */
#include "app/meeting/meeting_placeholder.hpp"

#include <map>
#include <utility>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kest::meeting {

namespace {

// The open meeting windows by (server base address, meeting code).
using WindowKey = std::pair<std::string, std::string>;
// Entries stay after their window is gone, so a found key counts as open only while its pointer is
// not null.
std::map<WindowKey, QPointer<MeetingWindow>>& open_windows() {
  static std::map<WindowKey, QPointer<MeetingWindow>> windows;
  return windows;
}

}  // namespace

MeetingWindow::MeetingWindow(MeetingTarget target) : QWidget(nullptr, Qt::Window), target_(std::move(target)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("meeting-window");
  setWindowTitle("Kest meeting (placeholder)");
  auto* layout = new QVBoxLayout(this);
  auto* line = new QLabel(QString::fromStdString("Meeting " + target_.code + " on " + target_.client.base() +
                                                 ": meetings are not available yet."));
  // Otherwise a code containing markup could be rendered as rich text.
  line->setTextFormat(Qt::PlainText);
  layout->addWidget(line);
  resize(640, 400);
}

void open_meeting_window(MeetingTarget target) {
  // Copied before target is moved into the window below.
  WindowKey key{target.client.base(), target.code};
  auto& windows = open_windows();
  if (auto found = windows.find(key); found != windows.end() && found->second) {
    found->second->raise();
    found->second->activateWindow();
    return;
  }
  auto* window = new MeetingWindow(std::move(target));
  window->show();
  // Assignment also replaces the null entry left by an earlier window.
  windows[std::move(key)] = window;
}

}  // namespace kest::meeting
