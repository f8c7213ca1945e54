// The meeting actions the view posts to the server.
#include <algorithm>

#include "app/meeting/meeting_view.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

boost::asio::awaitable<std::expected<void, std::string>> act_job(api::ApiClient client, std::string code,
                                                                  MeetingAction action) {
  auto request = client.act(std::move(code), std::move(action.word), std::move(action.body));
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(answer.error().text());
  co_return std::expected<void, std::string>{};
}

// The waiting person an "admit" or "deny" names; none for "admit" of all.
std::optional<std::string> lobby_target(const MeetingAction& action) {
  if (action.word != "admit" && action.word != "deny") return std::nullopt;
  const auto target = action.body.find("target");
  if (target == action.body.end() || !target->is_string()) return std::nullopt;
  return target->get<std::string>();
}

}  // namespace

void MeetingView::send_action(MeetingAction action) {
  const bool lobby_change = action.word == "admit" || action.word == "deny";
  if (lobby_change) {
    // Shown at once, before the server answers.
    if (const auto target = lobby_target(action)) {
      std::erase_if(state_.waiting, [&](const api::Waiting& waiting) { return waiting.identity == *target; });
    } else if (const auto all = action.body.find("all"); all != action.body.end() && *all == true) {
      state_.waiting.clear();
    }
  }
  rt::io(act_job(state_.target.client, state_.target.code, std::move(action)), this,
         [this, lobby_change](std::expected<void, std::string> outcome) {
           if (!outcome) {
             toast(std::move(outcome.error()));
             // The list shown may no longer be the server's.
             if (lobby_change) load_waiting();
           }
           notify();
         });
}

void MeetingView::set_setting(std::string key, api::Json value) {
  send_action(action::setting(std::move(key), std::move(value)));
}

}  // namespace kest::meeting
