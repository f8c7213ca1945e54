// Entering the call (the connect, the set-up once joined, the joining
// choices applied to the call), the preview camera and leaving.
#include <QCoreApplication>
#include <QPointer>

#include "app/meeting/leave_tasks.hpp"
#include "app/meeting/local_media.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/store/store.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

using CameraResult = std::expected<std::unique_ptr<call::Camera>, std::string>;

// Optional only because a result crossing to the UI thread must have an
// empty form; the join always gives one.
boost::asio::awaitable<std::optional<call::JoinOutcome>> join_task(call::Joiner joiner, std::string url,
                                                                   std::string token,
                                                                   std::shared_ptr<call::VideoFeed> preview) {
  auto joining = joiner(std::move(url), std::move(token), std::move(preview));
  co_return co_await std::move(joining);
}

struct MediaChoices {
  std::optional<std::string> microphone;
  std::optional<std::string> speaker;
  bool noise_suppression = true;
  bool echo_cancellation = true;
  bool auto_gain = true;
  bool mic_on = true;
};

boost::asio::awaitable<std::expected<void, std::string>> call_media_task(std::shared_ptr<call::Call> call,
                                                                          std::unique_ptr<call::Camera> camera,
                                                                          MediaChoices choices) {
  // A device that can't be selected is no reason to stop.
  if (choices.microphone) (void)set_microphone_device(*call, *choices.microphone);
  if (choices.speaker) (void)set_speaker_device(*call, *choices.speaker);
  apply_builtin_processing(*call, choices.noise_suppression, choices.echo_cancellation, choices.auto_gain);
  if (camera) {
    auto publishing = call->publish_camera(std::move(camera));
    auto published = co_await std::move(publishing);
    if (!published) co_return published;
  }
  if (choices.mic_on) co_return co_await call->set_microphone(true);
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<CameraResult> camera_task(CameraStarter starter, std::optional<std::string> device,
                                                 std::shared_ptr<call::VideoFeed> preview, bool mirror, bool hd) {
  co_return starter(std::move(device), std::move(preview), mirror, hd);
}

boost::asio::awaitable<std::expected<void, std::string>> publish_task(std::shared_ptr<call::Call> call,
                                                                       std::unique_ptr<call::Camera> camera) {
  auto publishing = call->publish_camera(std::move(camera));
  co_return co_await std::move(publishing);
}

}  // namespace

void MeetingView::connect_call(std::string url, std::string token) {
  connecting_ = true;
  abandoned_ = false;
  // The answer is taken by the application, not the view: a call joined
  // after its view was closed or released is still left.
  rt::io(join_task(services_.join_call, std::move(url), std::move(token), state_.preview), QCoreApplication::instance(),
         [view = QPointer<MeetingView>(this), client = state_.target.client,
          code = state_.target.code](std::optional<call::JoinOutcome> outcome) {
           if (!view || view->abandoned_) {
             if (*outcome) start_leave_task(client, code, std::move((*outcome)->call), Leaving::Leave);
             return;
           }
           view->connecting_ = false;
           view->call_joined(std::move(*outcome));
         });
}

void MeetingView::call_joined(call::JoinOutcome outcome) {
  if (!outcome) {
    state_.phase = phase::PreJoin{};
    state_.prejoin_error = std::move(outcome.error());
    notify();
    return;
  }
  state_.phase = phase::InCall{};
  state_.call = std::move(outcome->call);
  ++call_generation_;
  pump_call_events(std::make_shared<call::EventReceiver>(std::move(outcome->events)), call_generation_);
  std::unique_ptr<call::Camera> camera = std::move(state_.camera);
  if (!state_.cam_on) camera.reset();
  start_call_media(std::move(camera));
  // Nobody applies the presence report's answer.
  rt::spawn(state_.target.client.presence(state_.target.code, true));
  load_chat_history();
  notify();
}

void MeetingView::start_call_media(std::unique_ptr<call::Camera> camera) {
  const store::Prefs prefs = store::Store::prefs();
  const MeetingChoices& choices = state_.choices;
  MediaChoices media{.microphone = prefs.microphone,
                     .speaker = prefs.speaker,
                     .noise_suppression = choices.noise_suppression,
                     .echo_cancellation = choices.echo_cancellation,
                     .auto_gain = choices.auto_gain,
                     .mic_on = state_.mic_on};
  rt::io(call_media_task(state_.call, std::move(camera), media), this,
         [this](std::expected<void, std::string> outcome) {
           if (!outcome) toast(std::move(outcome.error()));
         });
}

void MeetingView::open_camera() {
  rt::io(camera_task(services_.start_camera, store::Store::prefs().camera, state_.preview, state_.choices.mirror,
                     state_.choices.hd),
         this, [this](CameraResult result) { camera_started(std::move(result)); });
}

void MeetingView::camera_started(CameraResult result) {
  if (!result) {
    state_.cam_on = false;
    toast(std::move(result.error()));
    return;
  }
  if (state_.call) {
    // The call was entered while the camera was opening: it is published
    // when the user still wants it, as it would have been on entering.
    if (state_.cam_on) run_io_task(publish_task(state_.call, std::move(*result)));
  } else if (state_.cam_on) {
    state_.camera = std::move(*result);
  }
  notify();
}

void MeetingView::hang_up(bool end_for_all) {
  state_.camera.reset();
  auto call = std::move(state_.call);
  state_.call.reset();
  if (!call) return;
  start_leave_task(state_.target.client, state_.target.code, std::move(call),
                   end_for_all ? Leaving::EndAll : Leaving::Leave);
  state_.participants.clear();
  notify();
}

}  // namespace kest::meeting
