/*
 * Loads the portal's lists and folds the answers into the state the pages are drawn from.
 * load_list() makes the one request that fits the tab and returns either the data, tagged by page,
 * or the error. apply_load() then stores that in PortalLists and the user, and reports what the
 * caller still has to do.
 */
#include "app/portal/portal_state.hpp"

namespace kest::portal {
std::string_view tab_word(MeetingsTab tab) {
  // Indexed by the enum's value, so the order here and in tab_label() must match MeetingsTab; a
  // new tab needs an entry in both.
  constexpr std::string_view words[] = {"upcoming", "anytime", "previous", "personal"};
  return words[static_cast<int>(tab)];
}

std::string_view tab_label(MeetingsTab tab) {
  constexpr std::string_view labels[] = {"Upcoming", "Always available", "Previous", "Personal room"};
  return labels[static_cast<int>(tab)];
}

std::string_view tab_title(const PortalTab& tab) {
  constexpr std::string_view titles[] = {"Home", "Meetings", "Recordings"};
  return titles[tab.index()];
}

// Client and tab are taken by value because the coroutine may resume after the caller's own are
// gone.
boost::asio::awaitable<LoadAnswer> load_list(api::ApiClient client, PortalTab tab) {
  if (std::holds_alternative<portal_tab::Home>(tab)) {
    auto home = co_await client.home();
    if (!home) co_return std::unexpected(std::move(home.error()));
    co_return portal_load::Home{std::move(*home)};
  }
  if (const auto* meetings = std::get_if<portal_tab::Meetings>(&tab)) {
    const MeetingsTab which = meetings->tab;
    auto list = co_await client.meetings(std::string(tab_word(which)));
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return portal_load::Meetings{which, std::move(*list)};
  }
  auto recordings = co_await client.recordings();
  if (!recordings) co_return std::unexpected(std::move(recordings.error()));
  co_return portal_load::Recordings{std::move(recordings->recordings)};
}

const api::MeetingList* PortalLists::meetings_for(MeetingsTab tab) const {
  return meetings && meetings->first == tab ? &meetings->second : nullptr;
}

LoadOutcome apply_load(PortalLists& lists, api::Me& user, LoadAnswer answer) {
  LoadOutcome outcome;
  // An error that the server itself sent still counts as online; only Unreachable does not.
  lists.online = answer || !answer.error().is<api::ApiError::Unreachable>();
  if (!answer) {
    const auto* server = answer.error().server();
    // A 401 means the session has ended and leaves no error line. Any other failure, such as a
    // 500, sets the line and keeps the lists already loaded.
    if (server && server->status == 401) {
      outcome.signed_out = true;
    } else {
      lists.load_error = answer.error().text();
    }
    return outcome;
  }
  std::visit(
      [&](auto& load) {
        using Load = std::decay_t<decltype(load)>;
        if constexpr (std::is_same_v<Load, portal_load::Home>) {
          // The addresses are compared before user is overwritten, and user is copied before
          // load.home is moved away.
          if (load.home.me.avatar != user.avatar) outcome.avatar_to_load = load.home.me.avatar;
          user = load.home.me;
          lists.home = std::move(load.home);
        } else if constexpr (std::is_same_v<Load, portal_load::Meetings>) {
          lists.meetings.emplace(load.tab, std::move(load.list));
        } else {
          lists.recordings = std::move(load.recordings);
        }
      },
      *answer);
  return outcome;
}

void select_tab(PortalLists& lists, PortalTab tab) {
  lists.tab = tab;
  lists.load_error.reset();
}

}  // namespace kest::portal
