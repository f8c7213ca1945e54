#pragma once
// The controls over a real meeting view: the fake Kest server, a scripted
// call, and the real meeting screen drawing the bar, the side panel and the
// menu layer from the view on every change, as in the meeting window.
// Widgets are found by id and pressed; requests are read off the server.
#include <mutex>
#include <thread>

#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "app/meeting/controls/meeting_controls.hpp"
#include "app/meeting/meeting_fixture.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/icon.hpp"
#include "app/ui/label.hpp"

namespace kest::meeting::testing {

// The computer's audio as a test scripts it: device lists that may change
// under an open menu, and every selection recorded.
class ScriptedAudio final : public call::PlatformAudio {
 public:
  void set_devices(Direction direction, std::vector<Device> devices) {
    std::lock_guard lock(mutex_);
    (direction == Direction::Recording ? recording_ : playout_) = std::move(devices);
  }
  std::vector<std::string> selections() const {
    std::lock_guard lock(mutex_);
    return selections_;
  }

  // The threads that asked for a device list, one entry per listing.
  std::vector<std::thread::id> listing_threads() const {
    std::lock_guard lock(mutex_);
    return listing_threads_;
  }

  std::int16_t device_count(Direction direction) const override {
    std::lock_guard lock(mutex_);
    listing_threads_.push_back(std::this_thread::get_id());
    return static_cast<std::int16_t>(list(direction).size());
  }
  std::optional<Device> device_at(Direction direction, std::uint16_t index) const override {
    std::lock_guard lock(mutex_);
    const auto& devices = list(direction);
    if (index >= devices.size()) return std::nullopt;
    return devices[index];
  }
  std::expected<void, std::string> select_playout_device(const std::string& id) override {
    return select(Direction::Playout, "playout " + id, id);
  }
  std::expected<void, std::string> select_recording_device(const std::string& id) override {
    return select(Direction::Recording, "recording " + id, id);
  }
  bool effect_available(Effect) const override { return false; }
  bool enable_effect(Effect, bool) override { return false; }

 private:
  const std::vector<Device>& list(Direction direction) const {
    return direction == Direction::Recording ? recording_ : playout_;
  }
  // A device that is not listed (any more) is refused.
  std::expected<void, std::string> select(Direction direction, std::string entry, const std::string& id) {
    std::lock_guard lock(mutex_);
    selections_.push_back(std::move(entry));
    for (const Device& device : list(direction))
      if (device.id == id) return {};
    return std::unexpected(std::string("no such device"));
  }

  mutable std::mutex mutex_;
  std::vector<Device> recording_;
  std::vector<Device> playout_;
  std::vector<std::string> selections_;
  mutable std::vector<std::thread::id> listing_threads_;
};

// The meeting window as it is put together around a given view: the real
// meeting screen with the controls attached, redrawn on every change.
class ControlsWindow : public QWidget {
 public:
  ControlsWindow(MeetingView& view, MeetingControls::CameraList cameras)
      : controls_(new MeetingControls(view, this, std::move(cameras))) {
    setObjectName("meeting-window");
    resize(1280, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = new MeetingScreen(view);
    layout->addWidget(screen_, 1);
    controls_->attach_to(*screen_);
    show();
    screen_->redraw_now();
  }

  ~ControlsWindow() override {
    // As the meeting window does: the kept widgets are the view's.
    controls_->detach_kept();
    delete screen_;
  }

  MeetingControls& controls() { return *controls_; }
  MeetingScreen& screen() { return *screen_; }

 private:
  MeetingControls* controls_;
  MeetingScreen* screen_;
};

class ControlsViewTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    call_->set_platform_audio(audio_);
  }
  void TearDown() override {
    delete window_.data();
    MeetingTest::TearDown();
  }

  // A view in the call as `role` ("host", "cohost", "attendee"), drawn.
  MeetingView& joined_as(const std::string& role, call::Json state = nullptr, const std::string& config = config_json()) {
    MeetingView& view = in_call_view(config);
    EXPECT_TRUE(wait_until([&] { return call_->operations("join").size() == 1; }));
    set_meta(view, role, std::move(state));
    window_ = new ControlsWindow(view, [this] { return cameras_; });
    settle();
    return view;
  }

  void set_meta(MeetingView& view, const std::string& role, call::Json state = nullptr) {
    call::Meta meta;
    meta.topic = "Weekly <b>sync</b>";
    meta.host = "Ann";
    meta.state = std::move(state);
    if (role != "attendee") meta.roles[view.state().identity] = role;
    view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{std::move(meta)}});
    settle();
  }

  static void settle() {
    for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
  }

  QWidget* find(const QString& id) const { return window_ ? window_->findChild<QWidget*>(id) : nullptr; }

  // Presses the widget `id` where it is, the pointer moved there first (menus
  // open at the pointer).
  void press(const QString& id) {
    QWidget* widget = find(id);
    ASSERT_NE(widget, nullptr) << id.toStdString();
    const QPoint centre = widget->rect().center();
    QCursor::setPos(widget->mapToGlobal(centre));
    QTest::mouseClick(widget, Qt::LeftButton, {}, centre);
    settle();
  }

  // The meeting actions sent, as "POST body", less the lobby loads (which
  // the view also makes by itself when the user becomes a host).
  std::vector<std::string> actions_sent() const {
    std::vector<std::string> bodies;
    for (std::string& body : sent("/api/m/c1/do"))
      if (body != lobby_load) bodies.push_back(std::move(body));
    return bodies;
  }
  std::size_t lobby_loads() const {
    const auto bodies = sent("/api/m/c1/do");
    return static_cast<std::size_t>(std::count(bodies.begin(), bodies.end(), lobby_load));
  }

  // Waits for the n-th meeting action and gives its body as sent.
  std::string action_body(std::size_t n) {
    EXPECT_TRUE(wait_until([&] { return actions_sent().size() >= n; }));
    const auto bodies = actions_sent();
    return bodies.size() >= n ? bodies[n - 1] : std::string();
  }

  static constexpr const char* lobby_load = R"(POST {"action":"waiting"})";

  std::vector<std::string> texts(const QString& id) const {
    std::vector<std::string> out;
    if (QWidget* widget = find(id))
      for (auto* label : widget->findChildren<ui::Label*>()) out.push_back(label->text().toStdString());
    return out;
  }

  bool shows(const QString& id, const std::string& text) const {
    const auto all = texts(id);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  std::shared_ptr<ScriptedAudio> audio_ = std::make_shared<ScriptedAudio>();
  std::vector<DeviceEntry> cameras_{{"fake", "Test camera"}, {"/dev/video7", "Desk camera"}};
  QPointer<ControlsWindow> window_;
};

}  // namespace kest::meeting::testing
