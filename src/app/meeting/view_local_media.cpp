// The microphone, camera and share controls, the change of camera, the film
// stop, the invite link and the device menus.
#include "app/meeting/local_media.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/store/store.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

using Outcome = std::expected<void, std::string>;

// Like the other jobs here, it takes the call by value: the coroutine's own shared pointer keeps
// the call alive while it is suspended, even if the view lets go of it.
boost::asio::awaitable<Outcome> microphone_job(std::shared_ptr<call::Call> call, bool on) {
  co_return co_await call->set_microphone(on);
}

// Unpublishing reports nothing, so the job returns an empty success to fit the Outcome type the
// others use.
boost::asio::awaitable<Outcome> unpublish_camera_job(std::shared_ptr<call::Call> call) {
  co_await call->unpublish_camera();
  co_return Outcome{};
}

// Unpublishes the old camera before starting the new one. If the start fails, its error is
// returned and the user is left with no published camera. It also serves to turn the camera on
// when none is published.
boost::asio::awaitable<Outcome> switch_camera_job(std::shared_ptr<call::Call> call, CameraStarter starter,
                                                  std::optional<std::string> device,
                                                  std::shared_ptr<call::VideoFeed> preview, bool mirror, bool hd) {
  co_await call->unpublish_camera();
  auto camera = starter(std::move(device), std::move(preview), mirror, hd);
  if (!camera) co_return std::unexpected(std::move(camera.error()));
  auto publishing = call->publish_camera(std::move(*camera));
  co_return co_await std::move(publishing);
}

boost::asio::awaitable<Outcome> stop_share_job(std::shared_ptr<call::Call> call) {
  co_await call->stop_screen_share();
  co_return Outcome{};
}

boost::asio::awaitable<Outcome> share_job(std::shared_ptr<call::Call> call, bool theater) {
  co_return co_await call->share_screen(theater);
}

boost::asio::awaitable<Outcome> stop_film_job(std::shared_ptr<call::Call> call) {
  co_await call->stop_film();
  co_return Outcome{};
}

using DeviceSelection = std::expected<void, std::string> (*)(const call::Call&, const std::string&);

// A device selection waits on the audio layer: it runs on the I/O runtime.
boost::asio::awaitable<Outcome> select_device(std::shared_ptr<call::Call> call, std::string device,
                                              DeviceSelection select) {
  // The function pointer lets one job serve both the speaker and the microphone; its result
  // becomes the job's.
  co_return select(*call, device);
}

}  // namespace

// Before a call this only flips the wish for joining; during a call the call's microphone decides
// which way to switch.
void MeetingView::toggle_mic() {
  if (!state_.call) {
    state_.mic_on = !state_.mic_on;
    notify();
    return;
  }
  const auto microphone = state_.call->microphone();
  // The state to switch to: on when there is no microphone or it is muted, off when it is live.
  const bool on = !microphone || microphone->muted;
  // Only turning on is checked, so a participant can mute whatever the host has set.
  if (on && !is_host() && switch_forbids(state_.meta, "allow_unmute", false)) {
    toast("The host has turned off unmuting.");
    return;
  }
  run_io_task(microphone_job(state_.call, on));
}

void MeetingView::toggle_video() {
  if (!state_.call) {
    state_.cam_on = !state_.cam_on;
    if (state_.cam_on) {
      open_camera();
    } else {
      // With the camera gone, refresh_feeds no longer lists the preview as a source and removes
      // its image on the next tick.
      state_.camera.reset();
    }
    notify();
    return;
  }
  // Turning off comes before the host's rule, so a participant can stop the video even where
  // starting it is forbidden.
  if (state_.call->camera()) {
    run_io_task(unpublish_camera_job(state_.call));
    return;
  }
  if (!is_host() && switch_forbids(state_.meta, "allow_video", false)) {
    toast("The host has turned off video for participants.");
    return;
  }
  // Turning on is a switch from no camera to the saved one.
  switch_camera(store::Store::prefs().camera);
}

void MeetingView::switch_camera(std::optional<std::string> device) {
  if (!state_.call) return;
  // The job gets copies of the starter, the preview pointer and the flags, so it doesn't read the
  // view's state while it runs.
  run_io_task(switch_camera_job(state_.call, services_.start_camera, std::move(device), state_.preview,
                                state_.choices.mirror, state_.choices.hd));
}

void MeetingView::toggle_share() {
  if (!state_.call) return;
  // As with video, stopping is handled before the host's rule is looked at.
  if (state_.call->screen_sharing()) {
    run_io_task(stop_share_job(state_.call));
    return;
  }
  if (!is_host() && switch_forbids(state_.meta, "share", "host")) {
    toast("Only the host can share in this meeting.");
    return;
  }
  run_io_task(share_job(state_.call, pref_flag(state_.meta, "theater")));
}

void MeetingView::stop_film() {
  if (state_.call) run_io_task(stop_film_job(state_.call));
}

void MeetingView::copy_invite_link() {
  services_.copy_text(invite_link(state_.target.client.base(), state_.target.code, state_.meta.passcode));
  toast("Invite link copied");
}

// Handles success and failure alike: an error is shown first, and the film state is published in
// both cases.
void MeetingView::film_started(std::optional<std::string> error) {
  if (error) toast(std::move(*error));
  publish_film_state();
  notify();
}

void MeetingView::select_speaker(std::string device) { select_audio_device(std::move(device), false); }

void MeetingView::select_microphone(std::string device) { select_audio_device(std::move(device), true); }

void MeetingView::select_audio_device(std::string device, bool microphone) {
  // Without a call no device can confirm the choice, so nothing is changed or saved.
  if (!state_.call) return;
  // The choice is kept only once the device took it; a refusal is shown and
  // the old choice stays.
  rt::io(select_device(state_.call, device, microphone ? &set_microphone_device : &set_speaker_device), this,
         [this, device, microphone](Outcome outcome) {
           if (!outcome) {
             toast(std::move(outcome.error()));
             return;
           }
           // Reached only after the device was accepted; the preference is written to disk-backed
           // settings through save() and then the view is redrawn.
           auto& store = store::Store::global_mut();
           (microphone ? store.saved.prefs.microphone : store.saved.prefs.speaker) = device;
           store.save();
           notify();
         });
}

}  // namespace kest::meeting
