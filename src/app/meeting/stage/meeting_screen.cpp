/*
 * Shows the screen that fits the meeting's phase: the form before joining, the lobby card or the
 * call. Changes in the view queue one redraw, which picks a show function; that compares what
 * stands with what is wanted and rebuilds only on a difference. In a call the frame and the stage
 * widget stay, while the top bar, side panel, toolbar, menus and scene are brought up to date. The
 * text inputs belong to the meeting state, so they must be taken out before the widgets around
 * them are destroyed. Shortcuts are caught by an application-wide event filter.
 */
#include "app/meeting/stage/meeting_screen.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/chrome/window_bar.hpp"
#include "app/meeting/controls/meeting_controls.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/meeting/stage/frame_texts.hpp"
#include "app/meeting/stage/lobby_screen.hpp"
#include "app/meeting/stage/prejoin_screen.hpp"
#include "app/meeting/stage/scene_builder.hpp"
#include "app/meeting/stage/screen_texts.hpp"
#include "app/meeting/stage/shortcuts.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "app/meeting/stage/top_bar.hpp"
#include "app/ui/builders.hpp"

namespace kest::meeting {
namespace {

using palette::Palette;


// The key's name as the shortcuts read it: a lower-case letter or digit, or
// a longer name for every other key.
std::string key_name(const QKeyEvent& event) {
  const int key = event.key();
  // Qt reports the same key code with and without Shift, so the M key gives "m" in both cases.
  // Keys outside the two ranges take Qt's own name in lower case, such as "f11".
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  return QKeySequence(key).toString().toLower().toStdString();
}

void toggle_menu(MeetingView& view, OpenMenu::Kind kind, QPointF at) {
  meeting::toggle_menu(view, OpenMenu{kind, {}}, MenuAnchor{static_cast<float>(at.x()), static_cast<float>(at.y())});
}

ui::Box* column() {
  auto* box = new ui::Box;
  box->set_column();
  return box;
}

}  // namespace

MeetingScreen::MeetingScreen(MeetingView& view, QWidget* parent) : QWidget(parent), view_(view), view_alive_(&view) {
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills the background itself, in a colour that depends on the phase.
  setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The view keeps the hooks and can outlive this screen, so the first one checks that the screen
  // still exists.
  QPointer<MeetingScreen> self(this);
  view_.set_stage_hooks({[self](MeetingView&) {
                           if (self) self->plan_videos();
                         },
                         [](MeetingView& v) { publish_film_state(v); }});
  connect(&view_, &MeetingView::changed, this, &MeetingScreen::request_redraw);
  // Installed on the application, so that shortcuts work whichever widget of the window has the
  // focus. eventFilter sorts out the other windows.
  qApp->installEventFilter(this);
  // Drawn directly, not queued, so the widget has its content as soon as it is built.
  redraw();
}

MeetingScreen::~MeetingScreen() {
  // The view may be destroyed first; view_ would then be a dangling reference.
  if (!view_alive_) return;
  // The inputs belong to the meeting state and outlive this screen.
  MeetingState& state = view_.state();
  // A widget deletes its children. Left in place, the inputs would be destroyed here and again by
  // the state that owns them.
  if (state.name_input) state.name_input->setParent(nullptr);
  if (state.passcode_input) state.passcode_input->setParent(nullptr);
  view_.set_stage_hooks({});
}

void MeetingScreen::set_parts(FrameParts parts) {
  parts_ = std::move(parts);
  // No show function accepts None as its own screen, so the next redraw builds everything anew
  // with the new parts.
  shown_ = Shown::None;
  request_redraw();
}

void MeetingScreen::request_redraw() {
  // Many changes in one turn of the event loop lead to a single redraw.
  if (redraw_queued_) return;
  redraw_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct redraw in the meantime clears the flag, and the queued one then has nothing left to
    // do.
    if (redraw_queued_) redraw();
  });
}

void MeetingScreen::redraw_now() { redraw(); }

void MeetingScreen::redraw() {
  redraw_queued_ = false;
  const Shown before = shown_;
  const MeetingPhase& phase = view_.state().phase;
  if (std::holds_alternative<phase::InCall>(phase)) show_call();
  else if (std::holds_alternative<phase::PreJoin>(phase) || std::holds_alternative<phase::Joining>(phase)) show_prejoin();
  else show_lobby();
  // After the content, because the menus lie over it and must be raised above newly added widgets.
  place_menus();
  focus_if_unfocused();
  // Only a new phase changes this widget's own background.
  if (shown_ != before) update();
}

// Takes the current screen down and forgets everything that pointed into it. The inputs are lifted
// out first, since deleting the content would delete them too.
void MeetingScreen::clear_content() {
  MeetingState& state = view_.state();
  // The inputs are the view's; the chat input may lie in the call's side panel.
  for (QLineEdit* input : {state.name_input.get(), state.passcode_input.get(), state.chat_input.get()})
    if (input) input->setParent(nullptr);
  if (content_) {
    // Hidden at once but deleted later: the call may come from a click handler of a widget inside
    // this content, which must survive until the handler returns.
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  // These widgets all lie within the old content, so keeping the pointers would leave them
  // dangling.
  bar_ = nullptr;
  top_bar_ = nullptr;
  stage_ = nullptr;
  body_ = nullptr;
  preview_card_ = nullptr;
  toolbar_ = nullptr;
  side_panel_ = nullptr;
  // With the signatures empty, the next screen cannot be mistaken for the one just removed.
  top_bar_signature_.clear();
  signature_.clear();
}

// Serves the phases other than the form and the call. A phase without a branch here gets the
// waiting look with empty texts.
void MeetingScreen::show_lobby() {
  const MeetingPhase& phase = view_.state().phase;
  QString title, detail;
  LobbyLook look = LobbyLook::Waiting;
  if (std::holds_alternative<phase::Loading>(phase)) {
    title = "Opening the meeting\u2026";
  } else if (const auto* waiting = std::get_if<phase::Waiting>(&phase)) {
    title = "Please wait, the host will let you in soon";
    detail = QString::fromStdString(waiting_detail(waiting->text));
  } else if (std::holds_alternative<phase::WaitingForHost>(phase)) {
    title = "Waiting for the host to start this meeting";
    detail = "You'll join as soon as the host starts it.";
  } else if (const auto* ended = std::get_if<phase::Ended>(&phase)) {
    look = LobbyLook::Ended;
    title = QString::fromStdString(ended->title);
    detail = QString::fromStdString(ended->detail);
  }
  const QString signature = QString::number(static_cast<int>(look)) + '\n' + title + '\n' + detail;
  // The card depends on nothing but the look and the two texts, so equal signatures mean that it
  // can stay, along with a press in progress on its button.
  if (shown_ == Shown::Lobby && signature == signature_) return;
  clear_content();
  shown_ = Shown::Lobby;
  signature_ = signature;
  const Palette p = Palette::global();
  auto* box = column();
  auto* bar = new chrome::WindowBar;
  bar->setFixedHeight(44);
  bar->set_padding(8, 0, 8, 0);
  box->add(bar);
  QPointer<MeetingScreen> self(this);
  box->add(render_lobby(p, look, title, detail,
                        {[self] {
                           // Hanging up comes before closing the window, while the screen and its
                           // view are still there.
                           if (!self) return;
                           self->view_.hang_up(false);
                           self->window()->close();
                         },
                         [self] {
                           if (self) self->window()->close();
                         }}),
           {}, 1);
  content_ = box;
  layout()->addWidget(box);
}

void MeetingScreen::show_prejoin() {
  MeetingState& state = view_.state();
  const bool joining = std::holds_alternative<phase::Joining>(state.phase);
  QPointer<MeetingView> view(&view_);
  // Asked for only when the meeting needs a passcode and the target does not already bring one.
  const bool passcode_wanted = state.config && state.config->needs_passcode && state.target.passcode.empty();
  make_prejoin_inputs(state.name_input, state.passcode_input, QString::fromStdString(state.target.name),
                      passcode_wanted, [view] {
                        // The phase is checked when the callback runs, not when it is made, so a
                        // second submit while joining does not join twice.
                        if (view && std::holds_alternative<phase::PreJoin>(view->state().phase)) view->join();
                      });
  const QImage preview = video_by_key(state, "preview");
  // Lists what makes the page look different. The camera picture is left out on purpose: it
  // changes with each frame, and a rebuild each time would disturb typing and clicks.
  const QString signature =
      QStringList{state.config ? "config" : "",
                  QString::fromStdString(state.target.name),
                  joining ? "joining" : "",
                  state.mic_on ? "mic" : "",
                  state.cam_on ? "cam" : "",
                  state.prejoin_error ? "error:" + QString::fromStdString(*state.prejoin_error) : ""}
          .join('\n');
  if (shown_ == Shown::Prejoin && signature == signature_) {
    // Only the camera's picture moved on: the card repaints, nothing is rebuilt.
    if (preview_card_) set_prejoin_preview(preview_card_, state.cam_on ? preview : QImage());
    return;
  }
  // The input the user types in keeps the keyboard through the rebuild.
  QLineEdit* focused = nullptr;
  for (QLineEdit* input : {state.name_input.get(), state.passcode_input.get()})
    if (input && input->hasFocus()) focused = input;
  // This unparents the inputs and so drops their focus, which is why the focused one was looked up
  // before.
  clear_content();
  shown_ = Shown::Prejoin;
  signature_ = signature;
  PrejoinInput input;
  // Null until the meeting's configuration has loaded.
  input.config = state.config ? &*state.config : nullptr;
  input.display_name = QString::fromStdString(state.target.name);
  input.joining = joining;
  input.mic = state.mic_on;
  input.camera = state.cam_on;
  if (state.prejoin_error) input.error = QString::fromStdString(*state.prejoin_error);
  input.preview = preview;
  input.name_input = state.name_input.get();
  input.passcode_input = state.passcode_input.get();
  const Palette p = Palette::global();
  auto* box = column();
  auto* bar = new chrome::WindowBar;
  bar->setFixedHeight(44);
  bar->set_padding(8, 0, 8, 0);
  box->add(bar);
  QWidget* page = render_prejoin(p, input,
                          {[view] {
                             // The same check as for the inputs: the button joins only from the
                             // form, not while a join is under way.
                             if (view && std::holds_alternative<phase::PreJoin>(view->state().phase)) view->join();
                           },
                           [view] {
                             if (view) view->toggle_mic();
                           },
                           [view] {
                             if (view) view->toggle_video();
                           }});
  // Kept so that later redraws can replace the picture alone; null if the page has no such card,
  // which the quick path allows for.
  preview_card_ = page->findChild<QWidget*>("preview-card");
  box->add(page, {}, 1);
  content_ = box;
  layout()->addWidget(box);
  // True only if the new page took the input in again. The box is shown first, because a hidden
  // widget cannot receive the focus yet.
  if (focused && focused->window() == window()) {
    box->show();
    focused->setFocus(Qt::OtherFocusReason);
  }
}

// Builds the call's frame once, on entering the call, and on later redraws only updates its parts.
// The stage widget is therefore the same one for the whole time the call screen stands.
void MeetingScreen::show_call() {
  const Palette p = Palette::global();
  const FrameLook look = frame_look(false, window()->isMaximized(), window()->isFullScreen());
  if (shown_ != Shown::Call) {
    clear_content();
    shown_ = Shown::Call;
    auto* box = column();
    auto* band = new ui::Box;
    band->set_column()->set_fill(p.panel);
    bar_ = new chrome::WindowBar;
    bar_->setFixedHeight(43);  // and the 1 px line below: 44
    bar_->set_padding(8, 0, 8, 0);
    band->add(bar_);
    auto* line = new ui::Box;
    line->setFixedHeight(1);
    line->set_fill(p.border);
    band->add(line);
    box->add(band);
    auto* body = new ui::Box;
    body->set_row()->set_fill(p.stage);
    stage_ = new StageWidget;
    // The actions run long after this function, so they hold guarded pointers and do nothing once
    // the view or the screen is gone.
    QPointer<MeetingView> view(&view_);
    QPointer<MeetingScreen> self(this);
    StageActions actions;
    actions.page_prev = [view] {
      if (!view) return;
      auto& page = view->state().gallery_page;
      if (page > 0) --page;
      // The page decides whose video is needed, so the subscriptions are worked out before the
      // redraw is asked for.
      view->update_subscriptions();
      view->notify();
    };
    actions.page_next = [view] {
      if (!view) return;
      ++view->state().gallery_page;
      view->update_subscriptions();
      view->notify();
    };
    actions.ask_no = [view] {
      if (!view) return;
      view->state().host_ask.reset();
      view->notify();
    };
    actions.ask_yes = [view] {
      if (!view) return;
      MeetingState& state = view->state();
      // Read before the reset below, which discards the request it comes from.
      const bool camera = state.host_ask && ask_texts(*state.host_ask).camera;
      state.host_ask.reset();
      if (state.call) {
        const auto microphone = state.call->microphone();
        const bool mic_live = microphone && !microphone->muted;
        // The view offers toggles, so the current state is checked first: agreeing to a request
        // must not switch off a camera or microphone that is already on.
        if (camera && !state.call->camera()) view->toggle_video();
        if (!camera && !mic_live) view->toggle_mic();
      }
      view->notify();
    };
    // The empty stage's button and the one in the film bar start a film in the same way. The
    // screen is needed too, for the dialog's parent window and the film services.
    actions.marquee_film = actions.film_other = [view, self] {
      if (view && self) play_film(*view, self->window(), self->film_services_);
    };
    actions.marquee_share = [view] {
      if (view) view->toggle_share();
    };
    actions.film_play = [view] {
      if (view) film_play(*view);
    };
    actions.film_back = [view] {
      if (view) film_back(*view);
    };
    actions.film_stop = [view] {
      if (view) film_stop(*view);
    };
    actions.film_mute = [view] {
      // The state's volume at the moment of the press stands for the slider's value.
      if (view) film_mute(*view, view->state().volume);
    };
    actions.film_quality = [view](QPointF at) {
      if (view) toggle_menu(*view, OpenMenu::Kind::Quality, at);
    };
    actions.film_react = [view](QPointF at) {
      if (view) toggle_menu(*view, OpenMenu::Kind::Reactions, at);
    };
    actions.volume_changed = [view](float volume) {
      if (view) view->on_volume_change(volume);
    };
    stage_->set_actions(std::move(actions));
    body->add(stage_, {}, 1);
    body_ = body;
    box->add(body, {}, 1);
    content_ = box;
    layout()->addWidget(box);
  }
  update_top_bar();
  // The side panel first: whether it is open sets the stage's width.
  place_part(side_panel_, parts_.side_panel ? parts_.side_panel() : nullptr, 1);
  QWidget* toolbar = parts_.toolbar ? parts_.toolbar(look.inner_radius) : nullptr;
  // Without the controls the band stays empty, so the stage keeps its size.
  if (!toolbar && !toolbar_) toolbar = new QWidget;
  // Unlike the side panel, where null closes the panel, a missing toolbar leaves the one already
  // in place.
  if (toolbar) place_part(toolbar_, toolbar, 2);
  // Uses the side panel placed just above: opening it makes the stage 340 px narrower in this same
  // redraw.
  const StageSize size = stage_size(static_cast<float>(width()), static_cast<float>(height()), side_panel_ != nullptr);
  stage_->show_scene(stage_scene(view_.state(), size.width, size.height, std::chrono::steady_clock::now()));
  // Compared in whole pixels with the size of the last plan. plan_videos records the new size, so
  // redraws at an unchanged size do not plan again.
  if (QSize(static_cast<int>(size.width), static_cast<int>(size.height)) != planned_stage_size_) plan_videos();
}

// Works out the bar's input on each redraw but renders a new bar only if the title, the layout or
// the tags differ; a change of the clock alone goes into the existing label.
void MeetingScreen::update_top_bar() {
  const MeetingState& state = view_.state();
  const std::string* config_topic = state.config ? &state.config->topic : nullptr;
  TopBarInput input;
  // The live topic wins; the configuration's topic is the fallback, and may itself be missing.
  input.title = QString::fromStdString(meeting_title(state.meta.topic, config_topic));
  input.tags = status_tags(state.meta.state);
  input.clock = QString::fromStdString(meeting_clock_text(state.meta.started, std::chrono::system_clock::now()));
  input.speaker_view = state.speaker_view;
  // The clock ticks every second: it only changes its text, so a press and
  // its release on the bar's chips land on the same widget.
  QString signature = input.title + '\n' + (input.speaker_view ? "speaker" : "gallery");
  // A tag that appears or goes away alters the signature, and with it the bar is rebuilt.
  for (const StatusTag& tag : input.tags) signature += '\n' + QString::fromLatin1(tag.label);
  if (top_bar_ && signature == top_bar_signature_) {
    if (auto* clock = top_bar_->findChild<ui::Label*>(QStringLiteral("meeting-clock")); clock && clock->text() != input.clock)
      clock->set_text(input.clock);
    return;
  }
  top_bar_signature_ = signature;
  if (top_bar_) {
    // One of the bar's own chips may have caused this, so the old bar is hidden now and deleted
    // once control is back in the event loop.
    top_bar_->hide();
    top_bar_->deleteLater();
  }
  QPointer<MeetingView> view(&view_);
  QPointer<MeetingScreen> self(this);
  top_bar_ = render_top_bar(Palette::global(), input,
                            {[view](QPointF at) {
                               if (view) toggle_menu(*view, OpenMenu::Kind::Info, at);
                             },
                             [view](QPointF at) {
                               if (view) toggle_menu(*view, OpenMenu::Kind::View, at);
                             },
                             [self] {
                               if (!self) return;
                               QWidget* window = self->window();
                               window->isFullScreen() ? window->showNormal() : window->showFullScreen();
                             }});
  bar_->add(top_bar_);
}

// Puts a part into its slot and retires the one before it. The same widget again changes nothing,
// so a part can be handed over on each redraw; null empties the slot. Index 1 goes beside the
// stage, anything else below it.
void MeetingScreen::place_part(QPointer<QWidget>& slot, QWidget* part, int layout_index) {
  if (part == slot) return;
  if (slot) {
    slot->hide();
    slot->deleteLater();
  }
  slot = part;
  if (!part) return;
  if (layout_index == 1) {
    // The same constants go into stage_size. A different width or height here would give the scene
    // a size that does not match the stage widget.
    part->setFixedWidth(static_cast<int>(side_panel_width));
    static_cast<ui::Box*>(body_)->add(part);
  } else {
    part->setFixedHeight(static_cast<int>(control_bar_height));
    static_cast<ui::Box*>(content_)->add(part);
    // The window is never narrower than the bar's buttons with their labels.
    if (QWidget* top = window(); top != this)
      top->setMinimumWidth(std::max(MeetingWindowOptions::min_width, part->minimumSizeHint().width()));
  }
}

// Keeps the menu layer over the whole screen. It is a plain child outside the layout, so its
// position, size and stacking are set by hand.
void MeetingScreen::place_menus() {
  QWidget* menus = parts_.menus ? parts_.menus(static_cast<float>(width()), static_cast<float>(height())) : nullptr;
  if (menus != menus_) {
    if (menus_) {
      menus_->hide();
      menus_->deleteLater();
    }
    menus_ = menus;
    // Changing the parent hides a widget, so the layer is shown again below.
    if (menus) menus->setParent(this);
  }
  if (!menus_) return;
  // Renders come with every video frame; each of these repaints the whole
  // window-sized layer, so each is done only when it changes something.
  if (menus_->geometry() != rect()) menus_->setGeometry(rect());
  if (!menus_->isVisible()) menus_->show();
  // Qt draws children in list order with the last on top, so a layer that is already last needs no
  // raise.
  if (children().last() != menus_) menus_->raise();
}

// Tells the view how large the stage is, so that it can choose the videos to receive. The view's
// hook can call this at any time, and outside a call there is no stage and nothing to plan.
void MeetingScreen::plan_videos() {
  if (!stage_) return;
  const StageSize size = stage_size(static_cast<float>(width()), static_cast<float>(height()), side_panel_ != nullptr);
  planned_stage_size_ = QSize(static_cast<int>(size.width), static_cast<int>(size.height));
  update_subscriptions(view_, size.width, size.height);
}

// Takes the keyboard only if no widget of this window has it, so redraws do not pull the focus out
// of a text input.
void MeetingScreen::focus_if_unfocused() {
  QWidget* focused = QApplication::focusWidget();
  if (!focused || focused->window() != window()) setFocus(Qt::OtherFocusReason);
}

// Sees events before their receivers do. False lets an event pass on; true consumes it, so a key
// used as a shortcut does not also type into an input.
bool MeetingScreen::eventFilter(QObject* watched, QEvent* event) {
  // The widget check comes first because the cast below relies on it: the filter also sees objects
  // that are not widgets.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != window()) return false;
  return run_shortcut(static_cast<const QKeyEvent&>(*event));
}

bool MeetingScreen::run_shortcut(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  const KeyModifiers modifiers{mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::AltModifier),
                               mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::MetaModifier), false};
  // The phase is passed along, since which shortcuts apply can depend on being in the call.
  const auto shortcut = shortcut_for(std::holds_alternative<phase::InCall>(view_.state().phase), modifiers,
                                     key_name(event));
  // Not a shortcut: the key goes on to the widget it was meant for.
  if (!shortcut) return false;
  switch (*shortcut) {
    case Shortcut::Microphone: view_.toggle_mic(); break;
    case Shortcut::Camera: view_.toggle_video(); break;
    case Shortcut::Share: view_.toggle_share(); break;
    case Shortcut::Chat: toggle_side_panel(view_, true); break;
    case Shortcut::Participants: toggle_side_panel(view_, false); break;
    case Shortcut::FullScreen: window()->isFullScreen() ? window()->showNormal() : window()->showFullScreen(); break;
    // The new value comes from the participant rows, and the request goes out as a "hand" action;
    // this screen does not change the row itself.
    case Shortcut::Hand: {
      const bool raise = next_hand_value(std::span<const MeetingParticipant>(view_.state().participants));
      view_.send_action("hand", api::Json{{"value", raise}});
      break;
    }
  }
  return true;
}

void MeetingScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Palette p = Palette::global();
  // Looks at the phase itself, which is why redraw asks for a repaint when the shown screen
  // changes.
  painter.fillRect(rect(), std::holds_alternative<phase::InCall>(view_.state().phase) ? p.stage : p.background);
}

void MeetingScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scene is laid out for a fixed stage size and needs a new one; the other two screens adapt
  // through their layouts.
  if (shown_ == Shown::Call) request_redraw();
  // Done at once and not left to the queued redraw, so open menus cover the window while it is
  // being resized.
  if (menus_) menus_->setGeometry(rect());
}

}  // namespace kest::meeting
