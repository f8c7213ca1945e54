// Chat (the history once a call is joined, the user's own messages) and
// reactions (the user's own, and the theater's particles and banners).
#include <QLineEdit>

#include "app/meeting/meeting_view.hpp"
#include "app/ui/input.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

boost::asio::awaitable<void> reaction_task(std::shared_ptr<call::Call> call, std::string emoji) {
  call::Json value = call::Json::object();
  value["emoji"] = std::move(emoji);
  auto sending = call->send_data("reaction", std::move(value), false);
  co_await std::move(sending);
}


}  // namespace

void MeetingView::load_chat_history() {
  rt::io(state_.target.client.chat_history(state_.target.code), this,
         [this](std::expected<std::vector<api::ChatMessage>, api::ApiError> history) {
           if (!history) return;
           // What arrived while the history loaded is kept.
           state_.chat.merge_history(std::move(*history));
           notify();
         });
}

void MeetingView::on_chat_enter() {
  if (!state_.chat_input) return;
  const std::string text = ui::input_text(state_.chat_input.get()).toStdString();
  if (text.empty()) return;
  rt::io(state_.target.client.send_chat(state_.target.code, "everyone", text), this,
         [this, text](std::expected<api::ChatMessage, api::ApiError> posted) {
           if (!posted) {
             toast(posted.error().text());
             // Not lost: back in the input, unless the user typed on meanwhile.
             if (state_.chat_input && state_.chat_input->text().isEmpty())
               state_.chat_input->setText(QString::fromStdString(text));
             return;
           }
           state_.chat.upsert(std::move(*posted));
           notify();
         });
  state_.chat_input->clear();
}

void MeetingView::send_reaction(std::string emoji) {
  if (!is_host() && switch_forbids(state_.meta, "reactions", false)) {
    toast("The host has turned reactions off.");
    return;
  }
  state_.reactions[state_.identity] = RecentReaction{emoji, services_.clock->now()};
  if (pref_flag(state_.meta, "theater")) spawn_reaction(state_.identity, emoji);
  // A reaction may be lost: nobody waits for it.
  if (state_.call) rt::spawn(reaction_task(state_.call, emoji));
  notify();
}

void MeetingView::spawn_reaction(const std::string& sender, const std::string& emoji) {
  const auto named = std::find_if(state_.participants.begin(), state_.participants.end(),
                                  [&](const MeetingParticipant& p) { return p.identity == sender; });
  std::string name = named == state_.participants.end() ? std::string() : named->name;
  std::string label = sender == state_.identity ? std::string("You") : name;
  spawn_reaction_effects(state_.particles, state_.banner_queue, ReactionBanner{std::move(label), std::move(name), emoji},
                         state_.particle_seed, services_.clock->now(), services_.clock->wall_now());
}

}  // namespace kest::meeting
