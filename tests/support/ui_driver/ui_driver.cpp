// Loaded into the real kest process with LD_PRELOAD by end-to-end tests: it
// reads commands, one JSON object a line, from the file descriptor named by
// KEST_UI_DRIVER_FD and works the program's widgets as a user would, found by
// id (objectName). Each command waits, up to its "ms" (15 s by default), for
// a visible target, acts on it and answers one line: {"ok":true} or
// {"ok":false,"error":...}. Commands run one at a time, in order.
//
//   {"do":"wait","id":"portal"}
//   {"do":"click","id":"welcome-sign-in"}
//   {"do":"type","placeholder":"kest.example.org","text":"http://..."}
//   {"do":"type","masked":true,"text":"pw","enter":true}

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool shown(const QWidget* widget) { return widget->isVisible() && widget->window()->isVisible(); }

// The visible widget the command names, or null.
QWidget* target_of(const Json& command) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    if (command.contains("id")) {
      const QString id = QString::fromStdString(command["id"].get<std::string>());
      if (window->objectName() == id) return window;
      for (QWidget* widget : window->findChildren<QWidget*>(id))
        if (shown(widget)) return widget;
      continue;
    }
    for (QLineEdit* input : window->findChildren<QLineEdit*>()) {
      if (!shown(input)) continue;
      if (command.value("masked", false) && input->echoMode() == QLineEdit::Password) return input;
      if (command.contains("placeholder") &&
          input->placeholderText() == QString::fromStdString(command["placeholder"].get<std::string>()))
        return input;
    }
  }
  return nullptr;
}

class Driver : public QObject {
 public:
  explicit Driver(int fd) : QObject(qApp), fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { read_more(); });
  }

 private:
  void read_more() {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      notifier_.setEnabled(false);
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      queue_.push_back(Json::parse(pending_.substr(0, end), nullptr, false));
      pending_.erase(0, end + 1);
    }
    next();
  }

  void next() {
    if (busy_ || queue_.empty()) return;
    busy_ = true;
    command_ = std::move(queue_.front());
    queue_.pop_front();
    if (!command_.is_object()) return answer("not a command");
    deadline_ = Clock::now() + std::chrono::milliseconds(command_.value("ms", 15000));
    attempt();
  }

  void attempt() {
    QWidget* target = target_of(command_);
    if (!target) {
      if (Clock::now() >= deadline_) return answer("no visible widget for " + command_.dump());
      QTimer::singleShot(20, this, [this] { attempt(); });
      return;
    }
    const std::string action = command_.value("do", "");
    if (action == "click") {
      QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    } else if (action == "type") {
      auto* input = qobject_cast<QLineEdit*>(target);
      if (!input) return answer("not an input: " + command_.dump());
      input->setFocus(Qt::OtherFocusReason);
      input->selectAll();
      QTest::keyClicks(input, QString::fromStdString(command_.value("text", "")));
      if (command_.value("enter", false)) QTest::keyClick(input, Qt::Key_Return);
    } else if (action != "wait") {
      return answer("unknown command: " + command_.dump());
    }
    answer({});
  }

  void answer(const std::string& error) {
    const Json reply = error.empty() ? Json{{"ok", true}} : Json{{"ok", false}, {"error", error}};
    const std::string line = reply.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    busy_ = false;
    QTimer::singleShot(0, this, [this] { next(); });
  }

  int fd_;
  QSocketNotifier notifier_;
  std::string pending_;
  std::deque<Json> queue_;
  Json command_;
  bool busy_ = false;
  Clock::time_point deadline_;
};

void start_driver() {
  const char* fd = std::getenv("KEST_UI_DRIVER_FD");
  if (!fd) return;
  const int number = std::atoi(fd);
  // After the application's construction has ended, on its event loop.
  QMetaObject::invokeMethod(
      qApp, [number] { new Driver(number); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
