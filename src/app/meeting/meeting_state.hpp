#pragma once
// The state of one meeting window: where it stands, the call it holds, the
// people, the live meeting state, chat, lobby, reactions, notices and the
// pictures the stage draws. The meeting view owns it and changes it on the
// UI thread; the stage and the controls read it (and write the few members
// their own controls change: the side panel, the open menu, the layout and
// hiding switches, the gallery page, the host's ask). UI thread only.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <QImage>
#include <QLineEdit>

#include "app/meeting/chat_log.hpp"
#include "app/meeting/choices.hpp"
#include "app/meeting/meeting_target.hpp"
#include "app/meeting/notices.hpp"
#include "app/meeting/participants.hpp"
#include "app/meeting/reactions.hpp"
#include "app/ui/view.hpp"
#include "call/media/camera.hpp"
#include "call/meta.hpp"

namespace kest::call {
class Call;
class VideoFeed;
}  // namespace kest::call

namespace kest::meeting {

// Where a meeting window stands.
namespace phase {
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct PreJoin {
  bool operator==(const PreJoin&) const = default;
};
struct Joining {
  bool operator==(const Joining&) const = default;
};
// Waiting in the lobby; the text is shown on the waiting screen.
struct Waiting {
  std::string text;
  bool operator==(const Waiting&) const = default;
};
struct WaitingForHost {
  bool operator==(const WaitingForHost&) const = default;
};
struct InCall {
  bool operator==(const InCall&) const = default;
};
// The end screen.
struct Ended {
  std::string title;
  std::string detail;
  bool operator==(const Ended&) const = default;
};
}  // namespace phase
using MeetingPhase = std::variant<phase::Loading, phase::PreJoin, phase::Joining, phase::Waiting,
                                  phase::WaitingForHost, phase::InCall, phase::Ended>;

// The pop-up menu that is open; `identity` only for a participant's menu.
struct OpenMenu {
  enum class Kind : std::uint8_t { Mic, Camera, Reactions, More, Leave, Security, View, Info, Participant, Share, Quality };
  Kind kind = Kind::Mic;
  std::string identity;
  bool operator==(const OpenMenu&) const = default;
};

// Where an open menu is anchored, in window pixels.
struct MenuAnchor {
  float x = 0;
  float y = 0;
  bool operator==(const MenuAnchor&) const = default;
};

// One participant's latest reaction.
struct RecentReaction {
  std::string emoji;
  Instant at;
};

// The banner on screen and when it was first shown.
struct ShownBanner {
  ReactionBanner banner;
  Instant shown_at;
};

// A drawable picture and the count of its source when it was made.
struct Feed {
  QImage image;
  std::uint64_t count = 0;
};

struct MeetingState {
  explicit MeetingState(MeetingTarget target);
  ~MeetingState();
  MeetingState(const MeetingState&) = delete;
  MeetingState& operator=(const MeetingState&) = delete;

  // The members that own resources, released in this order.
  MeetingTarget target;
  std::optional<api::MeetingConfig> config;
  MeetingPhase phase = phase::Loading{};
  std::optional<std::string> prejoin_error;
  // The pre-join screen's and the chat panel's inputs, made by their screens
  // on first drawing and kept here so their text survives every render.
  ui::ViewHandle<QLineEdit> name_input;
  ui::ViewHandle<QLineEdit> passcode_input;
  ui::ViewHandle<QLineEdit> chat_input;
  std::unique_ptr<call::Camera> camera;      // the running preview camera
  std::shared_ptr<call::VideoFeed> preview;    // one holder for every camera start
  std::shared_ptr<call::Call> call;
  std::string identity;  // the user's own identity in the media session
  std::vector<MeetingParticipant> participants;  // the user first
  call::Meta meta;
  std::optional<std::pair<OpenMenu, MenuAnchor>> open_menu;
  ChatLog chat;
  std::vector<api::Waiting> waiting;
  std::unordered_map<std::string, RecentReaction> reactions;  // by sender identity
  std::vector<ReactionParticle> particles;                    // at most 150
  std::deque<ReactionBanner> banner_queue;                    // at most 12, oldest first
  std::optional<ShownBanner> banner;
  std::unordered_map<std::string, FilmState> film_states;  // by presenter identity
  std::uint64_t particle_seed = 0;
  std::uint64_t film_fps = 0;
  std::uint64_t film_frames_seen = 0;
  float volume_before_mute = 0.0f;
  bool theater_seen = false;
  float volume = 1.0f;  // the film bar's playback volume slider: 0 to 1, step 0.05
  std::vector<Notice> notices;  // oldest first, at most 3
  std::optional<std::string> host_ask;
  std::optional<std::string> active_speaker;
  std::unordered_map<std::string, Feed> feeds;  // "preview", identity + ":cam", identity + ":screen"

  // Plain values.
  MeetingChoices choices;
  std::uint32_t gallery_page = 0;
  std::uint32_t unread = 0;
  bool mic_on = true;
  bool cam_on = true;
  bool speaker_view = false;
  bool hide_self = false;
  bool hide_non_video = false;
  std::optional<bool> side_panel;  // none, chat (true) or participants (false)
};

}  // namespace kest::meeting
