#pragma once
// The meeting view's tests: a fake Kest server that answers the greeting and
// the meeting's configuration, a scripted call, a clock moved by hand and a
// camera that starts without a device; helpers to wait for the view and to
// read what the server was sent.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/meeting/manual_clock.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/store/store.hpp"
#include "app/ui/palette.hpp"
#include "call/media/camera.hpp"
#include "call/server_msg.hpp"
#include "support/fake_kest_server.hpp"
#include "support/scripted_call/scripted_call.hpp"

namespace kest::meeting::testing {

using namespace std::chrono_literals;
using test::FakeKestServer;
using test::Reply;

inline constexpr const char* hello_json =
    R"({"app":"kest","name":"Test","version":"1","csrf":"token-1","me":null,"registration":false,"setup":false})";

// A configuration answer; `extra` is spliced in before the closing brace.
inline std::string config_json(const std::string& extra = "") {
  return R"({"code":"c1","pretty":"c1","topic":"Weekly","host":"Ann","needsPasscode":false,"owner":false,)"
         R"("signedIn":true,"name":"Ann","signalPort":7880,"hostVideo":true,"participantVideo":true,)"
         R"("muteOnEntry":false,"prefs":{"always_preview":true})" +
         extra + "}";
}

inline std::string chat_json(std::int64_t id, const std::string& from, const std::string& body) {
  return R"({"id":)" + std::to_string(id) + R"(,"from":")" + from + R"(","fromName":")" + from +
         R"(","to":"everyone","body":")" + body + R"(","at":"2026-01-01T00:00:00Z"})";
}

// A server message as the call hands it on; a Redraw (and a failure) when the
// text does not read.
inline call::CallEvent server_event(const std::string& json) {
  auto message = call::ServerMsg::parse(json);
  EXPECT_TRUE(message) << json;
  if (!message) return call::CallEvent{call::CallEvent::Redraw{}};
  return call::CallEvent{call::CallEvent::Server{std::move(*message)}};
}

class MeetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_dir_.isValid());
    qputenv("KEST_CONFIG_DIR", config_dir_.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kest-no-session-bus");
    palette::Palette::install(nullptr);
    store::Store::install(store::Store{});
    server_.on("GET", "/api/v1/hello", Reply::json(hello_json));
  }

  void TearDown() override {
    views_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  MeetingServices services() {
    MeetingServices made;
    made.clock = clock_;
    // Each join takes the next scripted call; the last one serves the rest.
    made.join_call = [this](std::string url, std::string token,
                            std::shared_ptr<call::VideoFeed> preview) -> boost::asio::awaitable<call::JoinOutcome> {
      std::shared_ptr<test::ScriptedCall> next;
      {
        std::lock_guard lock(calls_mutex_);
        next = joins_ < next_calls_.size() ? next_calls_[joins_] : call_;
        ++joins_;
      }
      call::Joiner joiner = next->joiner();
      auto joining = joiner(std::move(url), std::move(token), std::move(preview));
      co_return co_await std::move(joining);
    };
    made.start_camera = [this](std::optional<std::string> device, std::shared_ptr<call::VideoFeed>, bool mirror,
                               bool hd) -> std::expected<std::unique_ptr<call::Camera>, std::string> {
      camera_starts_.fetch_add(1);
      if (!camera_error_.empty()) return std::unexpected(camera_error_);
      (void)device;
      (void)mirror;
      (void)hd;
      return std::make_unique<call::Camera>("fake", nullptr, std::make_shared<std::atomic<bool>>(false),
                                            std::make_shared<std::atomic<bool>>(false));
    };
    made.copy_text = [this](const std::string& text) { copied_.push_back(text); };
    return made;
  }

  MeetingTarget target(std::string name = "Ann", std::string passcode = "") {
    return MeetingTarget{.code = "c1",
                         .passcode = std::move(passcode),
                         .name = std::move(name),
                         .client = api::ApiClient(server_.base(), {})};
  }

  MeetingView& make_view(MeetingTarget for_target) {
    views_.push_back(std::make_unique<MeetingView>(std::move(for_target), services()));
    return *views_.back();
  }

  // A view whose configuration has loaded: the pre-join screen.
  MeetingView& prejoined_view(const std::string& config = config_json()) {
    server_.on("GET", "/api/v1/m/c1", Reply::json(config));
    MeetingView& view = make_view(target());
    EXPECT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(view.state().phase); }));
    return view;
  }

  // A view in the call, its call joined through the scripted call.
  MeetingView& in_call_view(const std::string& config = config_json()) {
    server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
    server_.on("POST", "/api/m/c1/presence", Reply::json("{}"));
    server_.on("GET", "/api/m/c1/chat", Reply::json(R"({"messages":[]})"));
    MeetingView& view = prejoined_view(config);
    view.join();
    EXPECT_TRUE(wait_until([&] { return std::holds_alternative<phase::InCall>(view.state().phase); }));
    return view;
  }

  // Runs the event loop until `done` or `within` ran out.
  template <class Done>
  static bool wait_until(Done done, std::chrono::milliseconds within = 5s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > within.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // The requests to `path` (without query), in order, as "METHOD body".
  std::vector<std::string> sent(const std::string& path) const {
    std::vector<std::string> lines;
    for (const auto& request : server_.requests())
      if (request.path() == path) lines.push_back(request.method + " " + request.body);
    return lines;
  }

  // The lobby loop waits for its next cycle (the frame timer's waits are short).
  bool lobby_timer_armed() const {
    for (const auto delay : clock_->pending_delays())
      if (delay > 1s) return true;
    return false;
  }

  // One cycle of the lobby loop: 3 seconds on, its request answered and the
  // loop waiting again (or its answer applied).
  void lobby_cycle(const std::string& method, const std::string& path) {
    ASSERT_TRUE(wait_until([&] { return lobby_timer_armed(); }));
    const std::size_t before = server_.count(method, path);
    clock_->advance(3s);
    ASSERT_TRUE(wait_until([&] { return server_.count(method, path) == before + 1; }));
    ASSERT_TRUE(wait_until([&] { return lobby_timer_armed() || !waiting(); }));
  }

  bool waiting() const {
    for (const auto& view : views_)
      if (std::holds_alternative<phase::Waiting>(view->state().phase) ||
          std::holds_alternative<phase::WaitingForHost>(view->state().phase))
        return true;
    return false;
  }

  std::vector<std::string> notice_texts(const MeetingView& view) const {
    std::vector<std::string> texts;
    for (const Notice& notice : view.state().notices) texts.push_back(notice.text);
    return texts;
  }

  QTemporaryDir config_dir_;
  FakeKestServer server_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<test::ScriptedCall> call_ = test::ScriptedCall::create();
  // The calls the joins hand out in turn, before `call_`; empty: `call_` only.
  std::vector<std::shared_ptr<test::ScriptedCall>> next_calls_;
  std::mutex calls_mutex_;
  std::size_t joins_ = 0;
  std::atomic<int> camera_starts_{0};
  std::string camera_error_;
  std::vector<std::string> copied_;
  std::vector<std::unique_ptr<MeetingView>> views_;
};

}  // namespace kest::meeting::testing
