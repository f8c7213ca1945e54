// The call's events applied to the view: the pump that drains a call's
// channel on the UI thread, and what each event and server message does.
#include <algorithm>

#include <QPointer>

#include "app/meeting/leave_tasks.hpp"
#include "app/meeting/meeting_view.hpp"
#include "core/rt/runtime.hpp"
#include "core/text/peer_text.hpp"

namespace kest::meeting {
namespace {

using namespace std::chrono_literals;

// How long one drain may hold the UI thread before it lets the event loop
// run and continues in the next turn.
constexpr auto drain_budget = 8ms;

// Both texts are passed to push_notice and to take_back_notice, so showing and withdrawing must
// keep using the same constant.
constexpr const char* reconnecting_notice = "Reconnecting…";
constexpr const char* sound_gone_notice =
    "This computer's audio stopped working. Sound comes back by itself when the sound system returns.";

// Joins several lambdas into one visitor for std::visit, which picks the handler by the type held.
// An event type that no handler accepts fails to compile, so a new one can't be forgotten here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// "The host" when the message names no sender.
std::string sender_text(const std::string& from) { return from.empty() ? std::string("The host") : from; }

// Plain pointers are enough because end_screen fills them with string literals, which last as long
// as the program.
struct EndScreen {
  const char* title;
  const char* detail;
};

// Any reason not listed gives the lost connection screen. breakout_move relies on this when it
// passes "lost" to get the title.
EndScreen end_screen(std::string_view reason) {
  if (reason == "left") return {"You left the meeting", ""};
  if (reason == "ended") return {"The meeting has ended", "The host ended this meeting for everyone."};
  if (reason == "removed") return {"You were removed", "The host removed you from this meeting."};
  if (reason == "elsewhere") return {"You joined somewhere else", "This meeting is open in another window or app."};
  return {"The connection was lost", "Check your connection, then join again."};
}

}  // namespace

// pumps_ holds the receiver for as long as it is drained. The waker and the posted drains hold it
// weakly: a strong reference in the waker would make the receiver keep itself alive, and a drain
// that comes after the last owner let go finds nothing and does nothing.
void MeetingView::pump_call_events(std::shared_ptr<call::EventReceiver> events, std::uint64_t generation) {
  pumps_.push_back(events);
  // The waker runs on the sending thread; it only schedules a drain here.
  events->set_waker(
      [guard = QPointer<QObject>(this), weak = std::weak_ptr<call::EventReceiver>(events), this, generation] {
        rt::post_ui(guard, [weak, this, generation] {
          if (const auto events = weak.lock()) drain(events, generation);
        });
      });
}

// Takes events until the channel is empty, the time is used up or the view has moved to another
// call. The generation is the one the receiver was registered with, so comparing it with
// call_generation_ tells whether these events still belong to the current call.
void MeetingView::drain(const std::shared_ptr<call::EventReceiver>& events, std::uint64_t generation) {
  // Callers hold their own shared_ptr during the drain, so erasing the entry from pumps_ can't
  // free the receiver while it is in use.
  const auto release = [&] { std::erase(pumps_, events); };
  if (generation != call_generation_) {
    // A call the view has left for another: its events are not this call's.
    release();
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  // A run of participant changes (a flood of renames, a crowd joining) is
  // taken as one look at the room, not one per change; it is taken before
  // any other event, so the order the call told things in holds.
  bool participants_changed = false;
  // The exchange clears the flag before the handler runs, so a call with nothing pending does
  // nothing. Three participant changes followed by a speaker event give one refresh, then the
  // speaker event.
  const auto take_participants = [&] {
    if (std::exchange(participants_changed, false)) on_call_event({call::CallEvent::ParticipantsChanged{}});
  };
  while (auto event = events->try_receive()) {
    if (std::holds_alternative<call::CallEvent::ParticipantsChanged>(event->value)) {
      participants_changed = true;
    } else {
      take_participants();
      on_call_event(std::move(*event));
      // An event may have moved the view to another call.
      if (generation != call_generation_) {
        release();
        return;
      }
    }
    // Checked after an event is taken, so each turn makes progress even if that one event alone
    // uses up the budget.
    if (std::chrono::steady_clock::now() - started > drain_budget) {
      // The flag is local to this drain, so a pending change must be applied before returning or
      // it would be lost.
      take_participants();
      // The drain schedules its own continuation, as events may still be in the channel and this
      // must not depend on a new one arriving to wake it.
      rt::post_ui(this, [weak = std::weak_ptr<call::EventReceiver>(events), this, generation] {
        if (const auto events = weak.lock()) drain(events, generation);
      });
      return;
    }
  }
  take_participants();
  // The channel is empty here. An open receiver stays in pumps_ for the next wake; a closed one
  // has nothing more to give.
  if (events->closed()) release();
}

// Applies one event and then notifies once. Handlers such as on_speakers, on_meta and on_data
// change the state without notifying and rely on the call at the end.
void MeetingView::on_call_event(call::CallEvent event) {
  // Lasting notices go once the call is over.
  const auto drop_lasting = [&] { std::erase_if(state_.notices, [](const Notice& notice) { return notice.lasting; }); };
  std::visit(Overloaded{
                 [&](call::CallEvent::ParticipantsChanged&) { refresh_participants(); },
                 [&](call::CallEvent::ActiveSpeakers& speakers) { on_speakers(speakers.identities); },
                 [&](call::CallEvent::MetaChanged& changed) { on_meta(std::move(changed.meta)); },
                 [&](call::CallEvent::Server& server) { on_server_message(std::move(server.message)); },
                 [&](call::CallEvent::Data& data) { on_data(data); },
                 [&](call::CallEvent::Reconnecting& reconnecting) {
                   // "Reconnecting…" stays while the call reconnects; the
                   // stage keeps its tiles meanwhile.
                   take_back_notice(state_.notices, reconnecting_notice);
                   // The earlier notice has been taken back by now, so repeated reconnecting
                   // events don't pile up copies.
                   if (reconnecting.reconnecting)
                     push_notice(state_.notices, reconnecting_notice, services_.clock->now(), true);
                   else
                     toast("Connected again.");
                 },
                 [&](call::CallEvent::SoundAvailable& sound) { show_sound_system(sound.available); },
                 [&](call::CallEvent::Redraw&) {},
                 [&](call::CallEvent::ScreenShareEnded&) { toast("Screen sharing stopped."); },
                 [&](call::CallEvent::Ended& ended) {
                   // Done outside end_with, which returns early when the view is already waiting
                   // or ended; the notices have to go in those cases too.
                   drop_lasting();
                   end_with(ended.reason);
                 },
             },
             event.value);
  notify();
}

void MeetingView::show_sound_system(bool available) {
  take_back_notice(state_.notices, sound_gone_notice);
  if (!available) push_notice(state_.notices, sound_gone_notice, services_.clock->now(), true);
}

void MeetingView::on_speakers(const std::vector<std::string>& speakers) {
  const auto other = std::find_if(speakers.begin(), speakers.end(),
                                  [&](const std::string& identity) { return identity != state_.identity; });
  // The user never becomes the active speaker here. With the user as "a", speakers "a", "b" select
  // "b"; if only "a" speaks next, "b" stays selected.
  if (other != speakers.end()) state_.active_speaker = *other;
  for (MeetingParticipant& participant : state_.participants)
    participant.speaking = std::find(speakers.begin(), speakers.end(), participant.identity) != speakers.end();
  update_subscriptions();
}

void MeetingView::on_meta(call::Meta meta) {
  // Taken before the new meta is stored, so the waiting list is loaded when the user becomes host
  // and not on each later change.
  const bool was_host = is_host();
  state_.meta = std::move(meta);
  if (is_host() && !was_host) load_waiting();
  const bool theater = pref_flag(state_.meta, "theater");
  if (theater && !state_.theater_seen && !state_.side_panel) {
    state_.side_panel = true;
    state_.unread = 0;
  }
  // Once set, this stays set, so the panel is opened for the theater at most once and a later meta
  // doesn't open it again.
  state_.theater_seen = state_.theater_seen || theater;
}

// Other topics are ignored, and so is a reaction without a usable emoji. The map holds one
// reaction per sender, so a new one replaces the last.
void MeetingView::on_data(const call::CallEvent::Data& data) {
  if (data.topic == "film") {
    apply_film_state(data.sender, data.value);
  } else if (data.topic == "reaction") {
    const auto emoji = reaction_emoji(data.value);
    if (!emoji) return;
    if (pref_flag(state_.meta, "theater")) spawn_reaction(data.sender, *emoji);
    state_.reactions[data.sender] = RecentReaction{*emoji, services_.clock->now()};
  }
}

void MeetingView::upsert_chat(api::ChatMessage message) {
  // Worked out first because the message is moved away on the next line. Own messages and those
  // that come while the panel is open don't count as unread.
  const bool counts = state_.side_panel != true && message.from != state_.identity;
  if (state_.chat.upsert(std::move(message)) && counts) ++state_.unread;
}

void MeetingView::on_server_message(call::ServerMsg message) {
  using Msg = call::ServerMsg;
  std::visit(Overloaded{
                 [&](Msg::Chat& chat) { upsert_chat(std::move(chat.message)); },
                 [&](Msg::ChatUpdate& update) { upsert_chat(std::move(update.message)); },
                 [&](Msg::Ended&) { end_with("ended"); },
                 [&](Msg::Removed&) { end_with("removed"); },
                 [&](Msg::ToWaiting&) {
                   // hang_up doesn't change the call generation, so the left call's end may still
                   // arrive. The waiting phase set next makes end_with ignore it.
                   hang_up(false);
                   state_.phase = phase::Waiting{"The host moved you to the waiting room."};
                   // Asked again every 3 seconds, so the host can let the user back in.
                   poll_lobby();
                 },
                 [&](Msg::Waiting&) { load_waiting(); },
                 [&](Msg::Rights&) {},
                 [&](Msg::Suspended&) { toast("The host has paused everyone's video, audio and sharing."); },
                 [&](Msg::Host& host) {
                   toast(host.identity == state_.identity ? std::string("You are now the host.")
                                                          : host.name + " is now the host.");
                 },
                 [&](Msg::Muted& muted) {
                   // Any value other than "camera" is worded as a mute.
                   toast(sender_text(muted.from) + (muted.what == "camera" ? " stopped your video." : " muted you."));
                   refresh_participants();
                 },
                 [&](Msg::MutedAll& muted) { toast(sender_text(muted.from) + " muted everyone."); },
                 [&](Msg::Ask& ask) { state_.host_ask = ask.what; },
                 [&](Msg::Broadcast& broadcast) { toast(sender_text(broadcast.from) + ": " + broadcast.text); },
                 [&](Msg::Poll&) { toast("The host started a poll. Polls are in the web app for now."); },
                 [&](Msg::PollResults&) {},
                 [&](Msg::BreakoutMove&) { breakout_move(); },
                 [&](Msg::BreakoutClosing& closing) {
                   toast("Breakout rooms close in " + std::to_string(closing.seconds) + " seconds.");
                 },
                 [&](Msg::Help& help) { toast(sender_text(help.from) + " asks for help in their breakout room."); },
                 [&](Msg::Other&) {},
             },
             message.value);
}

// The first reason wins: after the server's "ended" has set the phase, the end event of the call
// itself can't replace the screen with a lost connection. A view in the waiting room isn't ended
// either.
void MeetingView::end_with(const std::string& reason) {
  if (std::holds_alternative<phase::Waiting>(state_.phase) || std::holds_alternative<phase::Ended>(state_.phase))
    return;
  const EndScreen screen = end_screen(reason);
  hang_up(false);
  state_.phase = phase::Ended{screen.title, screen.detail};
}

// Leaves the current call, asks for a new token and enters with the answer. When a drain led here,
// the raised generation also makes that drain stop and release its receiver.
void MeetingView::breakout_move() {
  if (auto call = std::move(state_.call)) {
    state_.call.reset();
    start_leave_task(state_.target.client, state_.target.code, std::move(call), Leaving::Quietly);
  }
  // The left call's events, its end included, no longer reach the view.
  ++call_generation_;
  state_.participants.clear();
  rt::io(state_.target.client.token(state_.target.code), this,
         [this](std::expected<api::Entry, api::ApiError> answer) {
           if (!answer) {
             // The server's reason is shown, not a guess at the connection.
             if (std::holds_alternative<phase::Waiting>(state_.phase) ||
                 std::holds_alternative<phase::Ended>(state_.phase))
               return;
             // If no call is held, hang_up only drops the camera and returns without notifying, so
             // the notify below is needed to show the end screen.
             hang_up(false);
             state_.phase = phase::Ended{end_screen("lost").title, answer.error().text()};
             notify();
             return;
           }
           // Set before the entry is applied: call_joined drops the camera when cam_on is false,
           // so the new room is entered without video.
           state_.cam_on = false;
           apply_entry(std::move(*answer));
           toast("You moved to another room.");
         });
}

void MeetingView::load_waiting() {
  rt::io(state_.target.client.waiting(state_.target.code), this,
         [this](std::expected<std::vector<api::Waiting>, api::ApiError> answer) {
           // A failed request leaves the list shown as it was.
           if (!answer) return;
           // Only growth is announced: going from 2 to 3 shows the toast, from 3 to 2 does not.
           const std::size_t before = state_.waiting.size();
           for (api::Waiting& waiting : *answer) waiting.name = text::peer_text(waiting.name);
           state_.waiting = std::move(*answer);
           if (state_.waiting.size() > before) toast("Someone is waiting to be let in.");
           notify();
         });
}

void MeetingView::refresh_participants() {
  // Events may still come in after hang_up, which has reset the call and cleared the participants;
  // the list then stays empty.
  if (!state_.call) return;
  participant_rows_.refresh(state_.participants, *state_.call);
  update_subscriptions();
}

}  // namespace kest::meeting
