#pragma once
// The portal's page and lists, and how a list load's answer changes them,
// without any widget: which page is shown, the last answer of each list
// request, the lists' error line and whether the server answered.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/api/api_client.hpp"

namespace kest::portal {

// The meetings page's sub-tabs, in order.
enum class MeetingsTab : std::uint8_t { Upcoming, Anytime, Previous, Personal };
inline constexpr MeetingsTab meetings_tabs[] = {MeetingsTab::Upcoming, MeetingsTab::Anytime, MeetingsTab::Previous,
                                                MeetingsTab::Personal};
// The word sent as the "tab" query value and used in the tab's element id.
std::string_view tab_word(MeetingsTab tab);
std::string_view tab_label(MeetingsTab tab);

namespace portal_tab {
struct Home {
  bool operator==(const Home&) const = default;
};
struct Meetings {
  MeetingsTab tab = MeetingsTab::Upcoming;
  bool operator==(const Meetings&) const = default;
};
struct Recordings {
  bool operator==(const Recordings&) const = default;
};
}  // namespace portal_tab
using PortalTab = std::variant<portal_tab::Home, portal_tab::Meetings, portal_tab::Recordings>;

// The page's title: "Home", "Meetings" (any sub-tab), "Recordings".
std::string_view tab_title(const PortalTab& tab);

// The answer of one list load.
namespace portal_load {
struct Home {
  api::Home home;
};
struct Meetings {
  MeetingsTab tab;
  api::MeetingList list;
};
struct Recordings {
  std::vector<api::Recording> recordings;
};
}  // namespace portal_load
using PortalLoad = std::variant<portal_load::Home, portal_load::Meetings, portal_load::Recordings>;
using LoadAnswer = std::expected<PortalLoad, api::ApiError>;

// Exactly one request: the home, the sub-tab's meetings or the recordings.
boost::asio::awaitable<LoadAnswer> load_list(api::ApiClient client, PortalTab tab);

struct PortalLists {
  std::optional<api::Home> home;
  std::optional<std::pair<MeetingsTab, api::MeetingList>> meetings;  // with the sub-tab it was loaded for
  std::optional<std::vector<api::Recording>> recordings;
  std::optional<std::string> load_error;
  bool online = true;
  PortalTab tab = portal_tab::Home{};

  // The meetings list when it was loaded for `tab`.
  const api::MeetingList* meetings_for(MeetingsTab tab) const;
};

// What the portal must do after applying an answer.
struct LoadOutcome {
  bool signed_out = false;                  // HTTP 401: the session is gone
  std::optional<std::string> avatar_to_load;  // the home answer named another picture
};

// Applies a list load's answer: `online` by whether the server was reached,
// the answer's own list (the home answer also replaces `user`), the error's
// text in the error line; a 401 changes nothing but asks to sign out.
LoadOutcome apply_load(PortalLists& lists, api::Me& user, LoadAnswer answer);

// Shows `tab` and clears the error line; the caller then loads its list.
void select_tab(PortalLists& lists, PortalTab tab);

}  // namespace kest::portal
