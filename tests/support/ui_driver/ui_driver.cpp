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
//   {"do":"grab","id":"chat-input","png":"/tmp/input.png"}   a picture of the widget
//        (of its whole window with "window":true)
//   {"do":"texts","id":"chat-body"}   {"ok":true,"texts":[...]}, every visible one
//   {"do":"stage","png":"/tmp/stage.png"}   the meeting stage's picture and what
//        it paints where: {"ok":true,"tiles":[{"key","x","y","w","h",
//        "picture","badge"}],"share":{...}|null,"theater":{...}|null,"notices":[...]}
//   {"do":"frames"}   the pictures the stage has painted, per tile key (and
//        "share", "theater") since the first such command: {"ok":true,
//        "frames":{"<key>":n,...},"paints":n}
//
// The stage paints its tiles itself, so they have no widgets to find by id;
// the stage command reads the scene it last painted instead.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "app/meeting/stage/stage_widget.hpp"
#include "app/ui/label.hpp"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool shown(const QWidget* widget) { return widget->isVisible() && widget->window()->isVisible(); }

// The program's classes are matched by name: the driver is loaded beside the
// program and shares its headers, not its symbols.
bool is_class(const QObject* object, const char* name) { return qstrcmp(object->metaObject()->className(), name) == 0; }

std::string text_of(const QWidget* widget) {
  QString text;
  if (is_class(widget, "kest::ui::Label"))
    text = static_cast<const kest::ui::Label*>(widget)->text();
  else if (auto* label = qobject_cast<const QLabel*>(widget))
    text = label->text();
  else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
    text = button->text();
  else if (auto* input = qobject_cast<const QLineEdit*>(widget))
    text = input->text();
  else
    text = widget->accessibleName();  // painted texts that name themselves
  return text.toStdString();
}

Json rect_of(const QRectF& rect) {
  return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.width()}, {"h", rect.height()}};
}

// The visible stage, or null.
kest::meeting::StageWidget* visible_stage() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    for (QWidget* widget : window->findChildren<QWidget*>())
      if (shown(widget) && is_class(widget, "kest::meeting::StageWidget"))
        return static_cast<kest::meeting::StageWidget*>(widget);
  }
  return nullptr;
}

// What the stage painted last, in the stage's own pixels.
Json stage_json(const kest::meeting::StageScene& scene) {
  Json tiles = Json::array();
  for (const auto& tile : scene.tiles) {
    Json entry = rect_of(tile.rect);
    entry["key"] = tile.key.toStdString();
    entry["picture"] = !tile.picture.isNull();
    entry["badge"] = tile.badge.toStdString();
    tiles.push_back(std::move(entry));
  }
  Json share = nullptr;
  if (scene.share) {
    const auto& screen = scene.share->screen;
    share = rect_of(QRectF(screen.x, screen.y, screen.width, screen.height));
    share["picture"] = !scene.share->picture.isNull();
    share["label"] = scene.share->label.toStdString();
  }
  Json theater = nullptr;
  if (scene.theater) {
    const auto& area = scene.theater->geometry.area;
    theater = rect_of(QRectF(area.x, area.y, area.width, area.height));
    theater["picture"] = !scene.theater->picture.isNull();
  }
  Json notices = Json::array();
  for (const QString& notice : scene.notices) notices.push_back(notice.toStdString());
  return {{"tiles", std::move(tiles)},
          {"share", std::move(share)},
          {"theater", std::move(theater)},
          {"notices", std::move(notices)}};
}

// Counts the pictures the stage shows: a paint that covers a place whose
// picture is new since that place was last painted shows one more frame.
class FrameCounter : public QObject {
 public:
  explicit FrameCounter(kest::meeting::StageWidget* stage) : QObject(stage), stage_(stage) {
    stage->installEventFilter(this);
  }
  const kest::meeting::StageWidget* stage() const { return stage_; }

  Json counts() const {
    Json frames = Json::object();
    for (const auto& [key, seen] : seen_) frames[key] = seen.frames;
    return {{"frames", std::move(frames)}, {"paints", paints_}};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == stage_ && event->type() == QEvent::Paint) count(static_cast<QPaintEvent*>(event)->region());
    return false;
  }

 private:
  struct Seen {
    qint64 picture = 0;
    long frames = 0;
  };
  void note(const std::string& key, const QImage& picture, const QRectF& place, const QRegion& painted) {
    if (picture.isNull() || !painted.intersects(place.toAlignedRect())) return;
    Seen& seen = seen_[key];
    if (seen.picture == picture.cacheKey()) return;
    seen.picture = picture.cacheKey();
    ++seen.frames;
  }
  void count(const QRegion& painted) {
    ++paints_;
    const kest::meeting::StageScene& scene = stage_->scene();
    for (const auto& tile : scene.tiles) note(tile.key.toStdString(), tile.picture, tile.rect, painted);
    if (scene.share) {
      const auto& screen = scene.share->screen;
      note("share", scene.share->picture, QRectF(screen.x, screen.y, screen.width, screen.height), painted);
    }
    if (scene.theater) {
      const auto& area = scene.theater->geometry.area;
      note("theater", scene.theater->picture, QRectF(area.x, area.y, area.width, area.height), painted);
    }
  }

  kest::meeting::StageWidget* stage_;
  std::map<std::string, Seen> seen_;
  long paints_ = 0;
};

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
    const std::string action = command_.value("do", "");
    if (action == "texts") return answer({}, {{"texts", texts()}});
    if (action == "stage") return stage();
    if (action == "frames") return frames();
    QWidget* target = target_of(command_);
    if (!target) {
      if (Clock::now() >= deadline_) return answer("no visible widget for " + command_.dump());
      QTimer::singleShot(20, this, [this] { attempt(); });
      return;
    }
    if (action == "click") {
      QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    } else if (action == "type") {
      auto* input = qobject_cast<QLineEdit*>(target);
      if (!input) return answer("not an input: " + command_.dump());
      input->setFocus(Qt::OtherFocusReason);
      input->selectAll();
      QTest::keyClicks(input, QString::fromStdString(command_.value("text", "")));
      if (command_.value("enter", false)) QTest::keyClick(input, Qt::Key_Return);
    } else if (action == "grab") {
      QWidget* shot = command_.value("window", false) ? target->window() : target;
      if (!shot->grab().save(QString::fromStdString(command_.value("png", ""))))
        return answer("cannot save " + command_.dump());
    } else if (action != "wait") {
      return answer("unknown command: " + command_.dump());
    }
    answer({});
  }

  Json texts() const {
    const QString id = QString::fromStdString(command_.value("id", ""));
    Json found = Json::array();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      for (QWidget* widget : window->findChildren<QWidget*>(id))
        if (shown(widget)) found.push_back(text_of(widget));
    }
    return found;
  }

  void stage() {
    kest::meeting::StageWidget* found = visible_stage();
    if (!found) {
      if (Clock::now() >= deadline_) return answer("no visible stage");
      QTimer::singleShot(20, this, [this] { attempt(); });
      return;
    }
    if (command_.contains("png") && !found->grab().save(QString::fromStdString(command_["png"].get<std::string>())))
      return answer("cannot save " + command_.dump());
    answer({}, stage_json(found->scene()));
  }

  // Starts counting on the visible stage, or goes on counting there.
  void frames() {
    kest::meeting::StageWidget* found = visible_stage();
    if (!found) {
      if (Clock::now() >= deadline_) return answer("no visible stage");
      QTimer::singleShot(20, this, [this] { attempt(); });
      return;
    }
    if (!counter_ || counter_->stage() != found) counter_ = new FrameCounter(found);
    answer({}, counter_->counts());
  }

  void answer(const std::string& error, Json found = Json::object()) {
    Json reply = error.empty() ? Json{{"ok", true}} : Json{{"ok", false}, {"error", error}};
    if (error.empty()) reply.update(found);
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
  QPointer<FrameCounter> counter_;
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
