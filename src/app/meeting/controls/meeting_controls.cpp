/*
 * Turns the meeting's state into the toolbar, side panel and menus, and carries out their clicks.
 * The screen calls the parts handed over in attach_to; the toolbar and the menu layer are kept
 * between passes and rebuilt only when their inputs, palette or geometry change. Clicks come back
 * through perform, which handles the bar and the openers itself and passes menu rows on to
 * run_row. Both work on the MeetingState shared with the view, and state changed by a click is
 * followed by the view's notify.
 */
#include "app/meeting/controls/meeting_controls.hpp"

#include <QCursor>

#include "app/meeting/controls/open_menu.hpp"
#include "app/meeting/controls/toolbar.hpp"
#include "app/meeting/controls/toolbar_model.hpp"
#include "app/meeting/participants.hpp"
#include "app/meeting/stage/film_actions.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "app/store/store.hpp"
#include "core/rt/runtime.hpp"
#include "call/media/camera.hpp"
#include "call/media/camera_v4l2.hpp"

namespace kest::meeting {
namespace {

// Joins several lambdas into one visitor for std::visit. A lambda for an exact type wins over a
// generic one, so a closing `const auto&` lambda takes just the alternatives not named before it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The pointer refers into the state's participants, so it must not be kept once that list changes.
// Null when no entry is marked as the user's own.
const MeetingParticipant* own_entry(const MeetingState& state) {
  for (const MeetingParticipant& person : state.participants)
    if (person.is_me) return &person;
  return nullptr;
}

// Null when nobody has this identity, as when a participant left while their menu was open.
const MeetingParticipant* entry_of(const MeetingState& state, const std::string& identity) {
  for (const MeetingParticipant& person : state.participants)
    if (person.identity == identity) return &person;
  return nullptr;
}

// Writes one preference and saves the store.
template <class Value, class Field>
void store_pref(Field store::Prefs::*field, Value value) {
  // The field comes as a member pointer, so one template serves both the boolean and the optional
  // text preferences.
  auto& store = store::Store::global_mut();
  store.saved.prefs.*field = std::move(value);
  store.save();
}

// The shared pointer is taken by value, so the coroutine's frame keeps the call alive until the
// listing is done, even if the state lets go of it meanwhile.
boost::asio::awaitable<std::vector<DeviceEntry>> list_audio(std::shared_ptr<call::Call> call,
                                                           call::PlatformAudio::Direction direction) {
  co_return call_audio_devices(call.get(), direction);
}

// The callable is moved into the coroutine and run there, so the listing does not happen while the
// menu is being rendered.
boost::asio::awaitable<std::vector<DeviceEntry>> list_cameras(MeetingControls::CameraList cameras) {
  co_return cameras();
}

}  // namespace

// No call, or a call without platform audio, gives an empty list. Positions in the result may
// differ from the platform's indexes: if the second of three devices has gone, the third ends up
// at position 1. Devices are therefore chosen by id.
std::vector<DeviceEntry> call_audio_devices(const call::Call* call, call::PlatformAudio::Direction direction) {
  std::vector<DeviceEntry> devices;
  const auto audio = call ? call->platform_audio() : nullptr;
  if (!audio) return devices;
  devices.reserve(4);
  const int count = audio->device_count(direction);
  for (int index = 0; index < count; ++index) {
    // A device that went away since the count was taken is skipped.
    if (auto device = audio->device_at(direction, static_cast<std::uint16_t>(index))) {
      devices.push_back({std::move(device->id), std::move(device->name)});
    }
  }
  return devices;
}

std::vector<DeviceEntry> system_camera_list() {
  std::vector<DeviceEntry> devices;
  for (auto& camera : call::camera::list_cameras(*call::system_cameras())) {
    devices.push_back({std::move(camera.id), std::move(camera.name)});
  }
  return devices;
}

// The pointer's position relative to the top-level window, not to the clicked widget, since menus
// are laid out over the whole window. Without a widget the anchor keeps its default.
MenuAnchor pointer_in_window(const QWidget* widget) {
  const QWidget* window = widget ? widget->window() : nullptr;
  if (!window) return {};
  const QPointF at = window->mapFromGlobal(QCursor::pos());
  return {static_cast<float>(at.x()), static_cast<float>(at.y())};
}

void fullscreen_click(QWidget* window) {
  if (!window) return;
  if (window->isFullScreen()) {
    window->showNormal();
  } else {
    window->showFullScreen();
  }
}

MeetingControls::MeetingControls(MeetingView& view, QObject* parent, CameraList cameras)
    : QObject(parent), view_(&view), cameras_(std::move(cameras)) {}

// The screen may call these parts later, so they hold guarded pointers and give null once the
// controls are gone. The palette is read on each call, so a changed one is picked up at the next
// render.
void MeetingControls::attach_to(MeetingScreen& screen) {
  QPointer<MeetingControls> self(this);
  QPointer<MeetingScreen> on(&screen);
  // Kept as a callable because playing a film needs the screen's window and film services, which
  // the controls do not hold themselves. Until this method has run, the row for playing a film
  // only closes its menu.
  play_film_ = [self, on] {
    if (self && self->view_ && on) play_film(*self->view_, on->window(), on->film_services());
  };
  FrameParts parts;
  parts.toolbar = [self](float inner_radius) -> QWidget* {
    return self ? self->render_toolbar(palette::Palette::global(), inner_radius) : nullptr;
  };
  parts.side_panel = [self]() -> QWidget* {
    return self ? self->render_side_panel(palette::Palette::global()) : nullptr;
  };
  parts.menus = [self](float width, float height) -> QWidget* {
    if (!self) return nullptr;
    return self->render_menus(palette::Palette::global(), QSize(static_cast<int>(width), static_cast<int>(height)));
  };
  screen.set_parts(std::move(parts));
}

// Worked out from the meeting's data on each call, so a role changed during the meeting takes
// effect at the next render or click.
std::string MeetingControls::own_role() const { return role_of(state().meta, state().identity); }

// ---- rendering ----

ui::Box* MeetingControls::render_toolbar(const palette::Palette& p, double corner_radius) {
  const MeetingState& st = state();
  BarInputs in;
  in.participants = st.participants.size();
  in.lobby = st.waiting.size();
  in.role = own_role();
  in.theater = pref_flag(st.meta, "theater");
  in.side_panel = st.side_panel;
  in.unread = st.unread;
  // In a call the bar shows what the call is really doing; before one it shows the choices held in
  // the state, and sharing keeps its default.
  if (st.call) {
    // Each slot read alone, under its own lock.
    const auto microphone = st.call->microphone();
    // A microphone that is absent counts as not live, just like a muted one.
    in.mic_live = microphone && !microphone->muted;
    in.camera_on = st.call->camera().has_value();
    in.sharing = st.call->screen_sharing() || st.call->film().has_value();
  } else {
    in.mic_live = st.mic_on;
    in.camera_on = st.cam_on;
  }
  // An equal bar is handed back as the same widget. Whatever the bar shows must therefore be part
  // of BarInputs, or a change in it would leave the old bar standing.
  if (bar_.bar && bar_.inputs == in && bar_.corner_radius == corner_radius && bar_.palette == p) return bar_.bar;
  QPointer<MeetingControls> self(this);
  bar_.bar = meeting::render_toolbar(toolbar_model(in), p, corner_radius,
                                     [self](const ControlAction& action, QWidget* source) {
                                       if (self) self->perform(action, source);
                                     });
  bar_.inputs = std::move(in);
  bar_.corner_radius = corner_radius;
  bar_.palette = p;
  return bar_.bar;
}

// The chat input is owned by the state's smart pointer, while a Qt parent deletes its children.
// Taking it out of its parent keeps it, and the text typed so far, when the surrounding widgets
// are destroyed. It is hidden because a widget without a parent is a window of its own.
void MeetingControls::detach_kept() {
  side_panel_.detach();
  if (view_ && state().chat_input) {
    state().chat_input->hide();
    state().chat_input->setParent(nullptr);
  }
}

// The state's side_panel has three values: empty for closed, false for the people list, true for
// the chat.
QWidget* MeetingControls::render_side_panel(const palette::Palette& p) {
  MeetingState& st = state();
  if (!st.side_panel) {
    side_panel_.detach();
    return nullptr;
  }
  QPointer<MeetingControls> self(this);
  const ControlHandler handler = [self](const ControlAction& action, QWidget* source) {
    if (self) self->perform(action, source);
  };
  if (!*st.side_panel) return side_panel_.people(people_panel_inputs(st), p, handler);
  // Made at the first opening of the chat and reused after that. The connection is made along with
  // it, so later renders do not add a second one and Enter is handled once.
  if (!st.chat_input) {
    st.chat_input.reset(new_chat_input());
    QPointer<MeetingView> view = view_;
    connect(st.chat_input.get(), &QLineEdit::returnPressed, view_, [view] {
      if (view) view->on_chat_enter();
    });
  }
  return side_panel_.chat({st.chat, chat_off(own_role(), st.meta), st.chat_input.get()}, p, handler);
}

// Reads the state, preferences and call without changing them, so render_menus can compare the
// result with the last one. Empty when no menu is open.
std::optional<MenuContent> MeetingControls::open_menu_content() const {
  const MeetingState& st = state();
  if (!st.open_menu) return std::nullopt;
  const store::Prefs prefs = store::Store::prefs();
  const call::Call* call = st.call.get();
  using Kind = OpenMenu::Kind;
  switch (st.open_menu->first.kind) {
    case Kind::Mic:
      return mic_menu({call != nullptr, devices_.microphones, devices_.speakers, prefs.microphone, prefs.speaker});
    case Kind::Camera: {
      std::optional<std::string> published;
      // The id of the camera running in the call, which takes precedence over the stored one for
      // the tick. It stays empty without a call or with the camera off.
      if (call) {
        if (auto camera = call->camera()) published = std::move(camera->device_id);
      }
      return camera_menu({devices_.cameras, std::move(published), prefs.camera, prefs.mirror});
    }
    case Kind::Reactions: {
      const MeetingParticipant* me = own_entry(st);
      return reactions_menu({pref_flag(st.meta, "theater"), me && !me->hand.empty(), me ? me->feedback : ""});
    }
    case Kind::More:
      return more_menu(st.hide_self, st.hide_non_video);
    case Kind::Leave:
      return leave_menu(own_role());
    case Kind::Security:
      return security_menu(st.meta);
    case Kind::View:
      return view_menu(st.speaker_view);
    case Kind::Info:
      // The code from the target stands in until a config with the readable form is there.
      return info_menu({st.meta.topic, st.config ? st.config->pretty : st.target.code, st.meta.host, st.meta.passcode,
                        st.target.client.base()});
    case Kind::Participant: {
      const std::string& identity = st.open_menu->first.identity;
      // Left empty when the participant is no longer in the list, which gives a menu without rows
      // rather than stale ones.
      std::optional<ParticipantFacts> facts;
      if (const MeetingParticipant* target = entry_of(st, identity)) {
        facts = ParticipantFacts{target->mic_on, target->camera, !target->hand.empty(),
                                 role_of(st.meta, identity)};
      }
      return participant_menu(identity, facts, own_role());
    }
    case Kind::Share:
      return share_menu();
    case Kind::Quality:
      return quality_menu(call ? std::optional(static_cast<int>(call->quality())) : std::nullopt);
  }
  return std::nullopt;
}

// Runs on each menu render, yet must list only once per opening. The menu's kind and the call are
// remembered as a pair: the same pair returns at once, a closed menu clears it so that reopening
// lists afresh, and a new call under an open menu lists again.
void MeetingControls::list_devices_on_open() {
  const MeetingState& st = state();
  std::optional<std::pair<OpenMenu::Kind, const call::Call*>> device_menu;
  if (st.open_menu && (st.open_menu->first.kind == OpenMenu::Kind::Mic ||
                       st.open_menu->first.kind == OpenMenu::Kind::Camera))
    device_menu.emplace(st.open_menu->first.kind, st.call.get());
  if (device_menu == listed_for_) return;
  // Stored before the listing starts, so that renders made while it is still running do not start
  // another.
  listed_for_ = device_menu;
  if (!device_menu) return;
  QPointer<MeetingControls> self(this);
  // Builds the callback that puts a finished list into one field. The controls may be gone by
  // then, hence the guard; notify lets the open menu be rendered with the devices.
  const auto listed = [self](std::vector<DeviceEntry> DeviceLists::*field) {
    return [self, field](std::vector<DeviceEntry> devices) {
      if (!self) return;
      self->devices_.*field = std::move(devices);
      if (self->view_) self->view_->notify();
    };
  };
  if (device_menu->first == OpenMenu::Kind::Camera) {
    rt::io(list_cameras(cameras_), this, listed(&DeviceLists::cameras));
    return;
  }
  using Direction = call::PlatformAudio::Direction;
  // Two separate listings, so whichever finishes first shows up without waiting for the other.
  rt::io(list_audio(st.call, Direction::Recording), this, listed(&DeviceLists::microphones));
  rt::io(list_audio(st.call, Direction::Playout), this, listed(&DeviceLists::speakers));
}

MenuLayer* MeetingControls::render_menus(const palette::Palette& p, QSize viewport) {
  // A menu belongs to the call: when the phase leaves it (the end screen, the
  // waiting room), an open menu goes too.
  const bool in_call = std::holds_alternative<phase::InCall>(state().phase);
  // Only the step out of the call closes the menu. One opened outside a call, such as the
  // microphone menu with its hint to join, stays open.
  if (was_in_call_ && !in_call) state().open_menu.reset();
  was_in_call_ = in_call;
  list_devices_on_open();
  auto content = open_menu_content();
  if (!content) {
    menu_.layer = nullptr;
    return nullptr;
  }
  // There is content only while a menu is open, so open_menu surely has a value here.
  const auto& [menu, anchor] = *state().open_menu;
  // With nothing changed the same layer is returned, so an unrelated update does not replace the
  // menu under the pointer.
  if (menu_.layer && menu_.content == *content && menu_.menu == menu && menu_.anchor == anchor &&
      menu_.viewport == viewport && menu_.palette == p)
    return menu_.layer;
  QPointer<MeetingControls> self(this);
  menu_.layer = render_menu_layer(*content, menu_placement(menu.kind), anchor, viewport, p,
                                  [self](const ControlAction& action, QWidget* source) {
                                    if (self) self->perform(action, source);
                                  });
  menu_.content = std::move(*content);
  menu_.menu = menu;
  menu_.anchor = anchor;
  menu_.viewport = viewport;
  menu_.palette = p;
  return menu_.layer;
}

// ---- clicks ----

void MeetingControls::perform(const ControlAction& action, QWidget* source) {
  if (!view_) return;
  // The window that leaving or ending will close. It is null without a source, and then nothing is
  // closed.
  QWidget* window = source ? source->window() : nullptr;
  std::visit(Overloaded{
                 [&](const control::ToggleMic&) { view_->toggle_mic(); },
                 [&](const control::ToggleVideo&) { view_->toggle_video(); },
                 [&](const control::ToggleMenu& toggle) { toggle_menu(toggle.menu, pointer_in_window(source)); },
                 [&](const control::ToggleSidePanel& toggle) { toggle_side_panel(toggle.chat); },
                 [&](const control::ShareClick&) { on_share_click(pointer_in_window(source)); },
                 [&](const control::LeaveClick&) { on_leave_click(pointer_in_window(source), window); },
                 [&](const control::CloseSidePanel&) {
                   state().side_panel.reset();
                   view_->notify();
                 },
                 [&](const control::CloseMenu&) { close_menu(); },
                 [&](const control::LeaveAndClose&) { leave_and_close(window); },
                 [&](const control::EndAndClose&) { end_and_close(window); },
                 [&](const auto&) { run_row(action, source); },
             },
             action);
}

// Expects view_ to be set, which perform has checked.
void MeetingControls::run_row(const ControlAction& action, QWidget*) {
  MeetingState& st = state();
  MeetingView& view = *view_;
  // The Share menu's rows close it first: a file dialog or a refusal follows.
  if (std::holds_alternative<control::PlayFilm>(action) || std::holds_alternative<control::ToggleShare>(action)) {
    close_menu();
    if (std::holds_alternative<control::ToggleShare>(action)) {
      view.toggle_share();
    } else if (play_film_) {
      play_film_();
    }
    return;
  }
  std::visit(Overloaded{
                 [&](const control::CopyInvite&) { view.copy_invite_link(); },
                 [&](const control::Send& send) { view.send_action(send.action); },
                 [&](const control::SetHideSelf& set) {
                   // Changed in the state for this meeting and in the store for later ones. The
                   // subscriptions follow, since hiding tiles changes which videos are wanted.
                   st.hide_self = set.value;
                   store_pref(&store::Prefs::hide_self, set.value);
                   view.update_subscriptions();
                 },
                 [&](const control::SetHideNonVideo& set) {
                   st.hide_non_video = set.value;
                   store_pref(&store::Prefs::hide_no_video, set.value);
                   view.update_subscriptions();
                 },
                 [&](const control::SetSpeakerView& set) {
                   // Unlike the two choices above, this one is not written to the store.
                   st.speaker_view = set.value;
                   view.update_subscriptions();
                 },
                 [&](const control::SetQuality& set) {
                   if (st.call) st.call->set_quality(static_cast<call::Quality>(set.level));
                 },
                 [&](const control::React& react) { view.send_reaction(react.emoji); },
                 [&](const control::SelectMicrophone& select) { view.select_microphone(select.id); },
                 [&](const control::SelectSpeaker& select) { view.select_speaker(select.id); },
                 [&](const control::SelectCamera& select) {
                   store_pref(&store::Prefs::camera, std::optional(select.id));
                   // Only a camera running in the call moves at once.
                   if (st.call && st.call->camera()) view.switch_camera(select.id);
                 },
                 [&](const control::ToggleMirror&) {
                   const bool mirror = !store::Store::prefs().mirror;
                   store_pref(&store::Prefs::mirror, mirror);
                   if (st.call) {
                     // The running camera is reached through its mirror flag, without being
                     // restarted; either the camera or the flag may be absent.
                     if (const auto camera = st.call->camera(); camera && camera->mirror) camera->mirror->store(mirror);
                   }
                 },
                 [&](const auto&) {},
             },
             action);
  // Closing comes last and also notifies, so the rows above need no notify of their own for the
  // state they changed.
  close_menu();
}

void MeetingControls::close_menu() {
  state().open_menu.reset();
  view_->notify();
}

// The qualified name is needed: inside the class, the member would hide the free function of the
// same name.
void MeetingControls::toggle_menu(OpenMenu menu, MenuAnchor at) { meeting::toggle_menu(*view_, std::move(menu), at); }

void MeetingControls::toggle_side_panel(bool chat) { meeting::toggle_side_panel(*view_, chat); }

// The overload called here works on the optional menu alone; this one adds the notify that makes
// the change visible.
void toggle_menu(MeetingView& view, OpenMenu menu, MenuAnchor at) {
  toggle_menu(view.state().open_menu, std::move(menu), at);
  view.notify();
}

// The decision is made by the overload on plain values, which also says what has to follow. The
// new panel is stored before the waiting list is loaded, so the load already finds it in the
// state.
void toggle_side_panel(MeetingView& view, bool chat) {
  MeetingState& st = view.state();
  const SidePanelChange change = toggle_side_panel(st.side_panel, chat, role_of(st.meta, st.identity));
  st.side_panel = change.panel;
  if (change.clear_unread) st.unread = 0;
  if (change.load_waiting) view.load_waiting();
  view.notify();
}

// One button with several meanings: it stops a running film, starts or stops the screen share, or
// opens the menu to choose. Without a call, both sharing flags are false and the call is not
// touched.
void MeetingControls::on_share_click(MenuAnchor at) {
  const MeetingState& st = state();
  const call::Call* call = st.call.get();
  switch (share_decision(call != nullptr, call && call->film().has_value(), call && call->screen_sharing(),
                         pref_flag(st.meta, "theater"))) {
    case ShareDecision::StopFilm:
      view_->stop_film();
      break;
    case ShareDecision::StopScreenShare:
    // Starting and stopping are one toggle in the view, which is why the two decisions share a
    // branch.
    case ShareDecision::StartScreenShare:
      view_->toggle_share();
      break;
    case ShareDecision::OpenShareMenu:
      toggle_menu({OpenMenu::Kind::Share, {}}, at);
      break;
  }
}

void MeetingControls::on_leave_click(MenuAnchor at, QWidget* window) {
  if (leave_opens_menu(state().choices.confirm_leave, own_role())) {
    toggle_menu({OpenMenu::Kind::Leave, {}}, at);
  } else {
    leave_and_close(window);
  }
}

// The argument false leaves alone, while end_and_close passes true to end the meeting for
// everyone. The hang-up is asked for before the window gets its close event.
void MeetingControls::leave_and_close(QWidget* window) {
  view_->hang_up(false);
  if (window) window->close();
}

void MeetingControls::end_and_close(QWidget* window) {
  view_->hang_up(true);
  if (window) window->close();
}

// Another page shows other participants, so the subscriptions are updated along with it.
void MeetingControls::next_gallery_page() {
  ++state().gallery_page;
  view_->update_subscriptions();
  view_->notify();
}

void MeetingControls::previous_gallery_page() {
  // Pages count from 0, so going back from the first one stays there.
  if (state().gallery_page > 0) --state().gallery_page;
  view_->update_subscriptions();
  view_->notify();
}

}  // namespace kest::meeting
