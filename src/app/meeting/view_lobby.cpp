// The configuration load, joining, the server's answer to a join and the
// lobby loop that repeats a request every 3 seconds while the user waits.
#include <QLineEdit>

#include "app/meeting/media_url.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/store/store.hpp"
#include "app/ui/input.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

using namespace std::chrono_literals;

constexpr auto lobby_interval = 3s;

// The two phases in which the lobby loop goes on asking.
bool waiting_phase(const MeetingPhase& phase) {
  return std::holds_alternative<phase::Waiting>(phase) || std::holds_alternative<phase::WaitingForHost>(phase);
}

}  // namespace

void MeetingView::load_config() {
  rt::io(state_.target.client.meeting_config(state_.target.code), this,
         [this](std::expected<api::MeetingConfig, api::ApiError> result) { config_loaded(std::move(result)); });
}

// Turns the server's configuration and the saved preferences into starting values, then shows the
// pre-join screen or goes straight on to join.
void MeetingView::config_loaded(std::expected<api::MeetingConfig, api::ApiError> result) {
  if (!result) {
    state_.phase = phase::Ended{"This meeting can't be opened", result.error().text()};
    notify();
    return;
  }
  api::MeetingConfig& config = *result;
  const MeetingChoices choices = MeetingChoices::read(config, store::Store::prefs());
  // The user's own wish to join without video wins. Otherwise the owner follows host_video and
  // everyone else participant_video.
  state_.cam_on = !choices.video_off_on_join && (config.owner ? config.host_video : config.participant_video);
  // Mute on entry doesn't bind the owner, but the owner's own mute choice still does.
  state_.mic_on = choices.join_audio && !choices.mute_on_join && (!config.mute_on_entry || config.owner);
  state_.hide_self = choices.hide_self;
  state_.hide_non_video = choices.hide_non_video;
  const MeetingTarget& target = state_.target;
  // The pre-join screen can be skipped when it has nothing left to ask: a name is known, and a
  // passcode too if one is needed.
  const bool join_at_once =
      !choices.always_preview && !target.name.empty() && (!config.needs_passcode || !target.passcode.empty());
  state_.choices = choices;
  // Moved only now because `config` refers to the same object and is read above; nothing below may
  // use it.
  state_.config = std::move(config);
  // Must come before join(), which returns at once in any other phase.
  state_.phase = phase::PreJoin{};
  if (state_.cam_on) open_camera();
  if (join_at_once) join();
  notify();
}

void MeetingView::join() {
  // A join runs only from the pre-join screen: a second one while a join, a
  // lobby wait or a call is under way would connect the user twice.
  if (!std::holds_alternative<phase::PreJoin>(state_.phase)) return;
  // A name field, once it exists, wins over the target's name even when it is empty, so clearing
  // it leads to the error below.
  const std::string name =
      state_.name_input ? ui::input_text(state_.name_input.get()).toStdString() : state_.target.name;
  if (name.empty()) {
    state_.prejoin_error = "Enter your name to join.";
    notify();
    return;
  }
  // Name and passcode are written back to the target because the lobby loop later repeats the join
  // from a copy of it.
  if (state_.passcode_input) state_.target.passcode = ui::input_text(state_.passcode_input.get()).toStdString();
  state_.target.name = name;
  state_.prejoin_error.reset();
  // Set before the request goes out, so a second click is stopped by the phase test above.
  state_.phase = phase::Joining{};
  notify();
  const MeetingTarget& target = state_.target;
  rt::io(target.client.join(target.code, target.name, target.passcode), this,
         [this](std::expected<api::Entry, api::ApiError> answer) {
           if (!answer) {
             // Back to the pre-join screen, which also lets join() run again.
             state_.phase = phase::PreJoin{};
             state_.prejoin_error = answer.error().text();
             notify();
             return;
           }
           apply_entry(std::move(*answer));
         });
}

// Takes the answers of both the first join and the lobby loop. A state that isn't named here ends
// in the last branch, as a refusal.
void MeetingView::apply_entry(api::Entry entry) {
  if (entry.state == "in") {
    // One connection at a time: an "in" while one connects or a call is held
    // is not a second call.
    if (state_.config && !connecting_ && !state_.call) {
      const std::string url = media_url(state_.target.client.base(), state_.config->signal_port);
      state_.identity = std::move(entry.identity);
      // An answer from the lobby arrives in a waiting phase; leaving that phase also makes a lobby
      // cycle still due stop at its first test.
      state_.phase = phase::Joining{};
      connect_call(url, std::move(entry.token));
    }
  } else if (entry.state == "waiting") {
    state_.phase = phase::Waiting{std::move(entry.message)};
    poll_lobby();
  } else if (entry.state == "wait_host") {
    state_.phase = phase::WaitingForHost{};
    poll_lobby();
  } else if (entry.state == "ended") {
    state_.phase = phase::Ended{"This meeting has ended", ""};
  } else {
    state_.phase = phase::Ended{"You can't join this meeting", "The host didn't let you in."};
  }
  notify();
}

// The loop works on its own copy of the target, so each round asks with the same code, name and
// passcode.
void MeetingView::poll_lobby() {
  services_.clock->after(lobby_interval, this, [this, copy = state_.target] { lobby_cycle(copy); });
}

void MeetingView::lobby_cycle(MeetingTarget copy) {
  const MeetingPhase seen = state_.phase;
  // This is how the loop ends: once the phase is no longer a waiting one, the next round returns
  // without asking or setting a timer.
  if (!waiting_phase(seen)) return;
  const bool in_lobby = std::holds_alternative<phase::Waiting>(seen);
  // In the lobby it asks about the place already held; while the host is missing there is none, so
  // the whole join is sent again.
  auto request = in_lobby ? copy.client.lobby(copy.code) : copy.client.join(copy.code, copy.name, copy.passcode);
  rt::io(std::move(request), this,
         [this, copy, in_lobby](std::expected<api::Entry, api::ApiError> answer) mutable {
           // The answer that means no change depends on which request was sent. "wait_host" in
           // reply to a lobby request is a change: it goes to apply_entry, which sets the new
           // phase and starts the polling afresh.
           const std::string_view same = in_lobby ? "waiting" : "wait_host";
           if (!answer || answer->state == same) {
             // Unreachable, or still waiting: ask again in 3 seconds.
             services_.clock->after(lobby_interval, this, [this, copy = std::move(copy)] { lobby_cycle(copy); });
             return;
           }
           apply_entry(std::move(*answer));
         });
}

}  // namespace kest::meeting
