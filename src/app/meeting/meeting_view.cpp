/*
 * Keeps the state of one meeting window from its opening until its call is left. The constructor
 * fills the state from the stored choices before it starts the configuration load and the frame
 * timer; the operations here then write to that state and announce it through changed(). The call
 * and the stage's hooks are used only while they exist.
 */
#include "app/meeting/meeting_view.hpp"

#include "app/meeting/leave_tasks.hpp"
#include "app/store/store.hpp"
#include "call/video_feed.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {

MeetingState::MeetingState(MeetingTarget target_) : target(std::move(target_)) {}

MeetingState::~MeetingState() {
  // The members that own resources go in their declared order.
  config.reset();
  name_input.reset();
  passcode_input.reset();
  chat_input.reset();
  camera.reset();
  preview.reset();
  call.reset();
}

MeetingView::MeetingView(MeetingTarget target, MeetingServices services, QObject* parent)
    : QObject(parent), state_(std::move(target)), services_(std::move(services)) {
  const MeetingChoices choices = MeetingChoices::read(api::MeetingConfig::placeholder(), store::Store::prefs());
  state_.choices = choices;
  state_.preview = std::make_shared<call::VideoFeed>();
  // The choices are worded the other way round: mute_on_join true gives mic_on false, and the
  // camera follows the same rule.
  state_.mic_on = !choices.mute_on_join;
  state_.cam_on = !choices.video_off_on_join;
  state_.hide_self = choices.hide_self;
  state_.hide_non_video = choices.hide_non_video;
  load_config();
  run_frame_timer(services_.clock->now(), false);
}

MeetingView::~MeetingView() {
  // A window released without its close request still leaves its call.
  if (auto call = std::move(state_.call))
    start_leave_task(state_.target.client, state_.target.code, std::move(call), Leaving::Leave);
}

void MeetingView::notify() { emit changed(); }

void MeetingView::close_request() {
  // A join still on its way is left as soon as it answers.
  if (connecting_) abandoned_ = true;
  hang_up(false);
}

void MeetingView::on_volume_change(float volume) {
  // The volume is stored even when there is no call to set it on.
  state_.volume = volume;
  if (state_.call) state_.call->set_playback_volume(volume);
  notify();
}

bool MeetingView::is_host() const { return is_host_role(role_of(state_.meta, state_.identity)); }

void MeetingView::toast(std::string text) {
  push_notice(state_.notices, std::move(text), services_.clock->now());
  notify();
}

void MeetingView::run_io_task(Job job) {
  rt::io(std::move(job), this, [this](std::expected<void, std::string> outcome) {
    // A failed job leaves its error text as a notice; a successful one only asks for a redraw.
    if (!outcome) toast(std::move(outcome.error()));
    notify();
  });
}

void MeetingView::update_subscriptions() {
  // Both checks are needed: the hook may not be installed, and calling an empty std::function
  // throws.
  if (state_.call && stage_.update_subscriptions) stage_.update_subscriptions(*this);
}

void MeetingView::publish_film_state() {
  if (state_.call && stage_.publish_film_state) stage_.publish_film_state(*this);
}

}  // namespace kest::meeting
