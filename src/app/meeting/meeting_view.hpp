#pragma once
// The view of one meeting window: its state (meeting_state.hpp) and every
// operation on it: the configuration load, joining and the lobby, entering
// and leaving the call, the call's events, the meeting actions, the local
// media controls, chat and reactions, and the frame timer. It draws nothing
// itself: the window's widgets read `state()` and redraw on `changed`.
//
// Every task the view starts holds only a guarded pointer to it: a result
// that arrives after the view is gone is dropped. Leave tasks run to their
// end without the view (leave_tasks.hpp). UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "app/meeting/actions.hpp"
#include "app/meeting/meeting_services.hpp"
#include "app/meeting/meeting_state.hpp"
#include "call/call.hpp"

namespace kest::meeting {

class MeetingView;

// The stage's part of the view's work: choosing which videos the call
// receives, and telling the others about the film the user plays. The
// window installs the stage's; without one nothing is asked of the call.
struct StageHooks {
  std::function<void(MeetingView&)> update_subscriptions;
  std::function<void(MeetingView&)> publish_film_state;
};

class MeetingView : public QObject {
  Q_OBJECT
 public:
  // Reads the choices of the placeholder configuration and the local
  // preferences, then starts the configuration load and the frame timer.
  MeetingView(MeetingTarget target, MeetingServices services, QObject* parent = nullptr);
  // A call still held is left in the background ("leave", the absence,
  // Call::leave).
  ~MeetingView() override;

  MeetingState& state() { return state_; }
  const MeetingState& state() const { return state_; }
  const MeetingServices& services() const { return services_; }
  // Asks the window to draw the view again.
  void notify();
  void set_stage_hooks(StageHooks hooks) { stage_ = std::move(hooks); }

  // ---- the window ----
  // The close request: hangs up (never ending the meeting for all).
  void close_request();
  // The film bar's volume slider moved.
  void on_volume_change(float volume);

  // ---- joining ----
  // The pre-join screen's Join and Enter. Only from the pre-join screen: a
  // join while another join, a lobby wait or a call is under way does nothing.
  void join();
  // Acts on the server's answer to a join, a lobby or a token request.
  void apply_entry(api::Entry entry);

  // ---- the call ----
  void hang_up(bool end_for_all);
  void on_call_event(call::CallEvent event);
  void load_waiting();
  void refresh_participants();
  bool is_host() const;

  // ---- actions ----
  void send_action(MeetingAction action);
  void send_action(std::string word, api::Json body) { send_action(MeetingAction{std::move(word), std::move(body)}); }
  void set_setting(std::string key, api::Json value);

  // ---- local media ----
  void toggle_mic();
  void toggle_video();
  void switch_camera(std::optional<std::string> device);
  void toggle_share();
  void stop_film();
  void copy_invite_link();
  void film_started(std::optional<std::string> error);
  // The device menus: the selection runs on the I/O runtime; the choice is
  // stored once the device took it, a refusal is shown as a notice.
  void select_speaker(std::string device);
  void select_microphone(std::string device);

  // ---- chat and reactions ----
  // Enter in the chat input: posts its trimmed text and empties it.
  void on_chat_enter();
  void send_reaction(std::string emoji);
  void spawn_reaction(const std::string& sender, const std::string& emoji);

  // ---- notices and the frame timer ----
  void toast(std::string text);
  // One tick of the frame timer; gives back whether the theater switch is on.
  bool frame_tick(bool whole_second);
  void apply_film_state(const std::string& sender, const api::Json& value);

  // The stage's hooks, run when the view has a call (and, for the film
  // state, one in which the user plays a film).
  void update_subscriptions();
  void publish_film_state();

 signals:
  // The state changed; the window draws it again (coalesced by the window).
  void changed();

 private:
  using Job = boost::asio::awaitable<std::expected<void, std::string>>;

  // Configuration and lobby.
  void load_config();
  void config_loaded(std::expected<api::MeetingConfig, api::ApiError> result);
  void poll_lobby();
  void lobby_cycle(MeetingTarget copy);
  // Entering and leaving.
  void connect_call(std::string url, std::string token);
  void call_joined(call::JoinOutcome outcome);
  void start_call_media(std::unique_ptr<call::Camera> camera);
  void open_camera();
  void camera_started(std::expected<std::unique_ptr<call::Camera>, std::string> result);
  // Events.
  void pump_call_events(std::shared_ptr<call::EventReceiver> events, std::uint64_t generation);
  void drain(const std::shared_ptr<call::EventReceiver>& events, std::uint64_t generation);
  void on_server_message(call::ServerMsg message);
  void on_meta(call::Meta meta);
  void on_speakers(const std::vector<std::string>& speakers);
  // A lasting notice while the computer's sound system is gone.
  void show_sound_system(bool available);
  void on_data(const call::CallEvent::Data& data);
  void upsert_chat(api::ChatMessage message);
  void end_with(const std::string& reason);
  void breakout_move();
  // Chat.
  void load_chat_history();
  // Local media.
  void select_audio_device(std::string device, bool microphone);
  // Jobs.
  void run_io_task(Job job);
  // Frame timer.
  void run_frame_timer(Instant last_second, bool fast);
  void prune_expired();
  bool refresh_feeds();

  MeetingState state_;
  ParticipantRows participant_rows_;  // keeps state_.participants between changes
  MeetingServices services_;
  StageHooks stage_;
  // Counts the calls the view entered; a pump whose call is no longer the
  // view's current one drops its events (a breakout move left it).
  std::uint64_t call_generation_ = 0;
  // A media connection is being made.
  bool connecting_ = false;
  // The window was closed while the media connection was being made.
  bool abandoned_ = false;
  // The event receivers of the calls whose events the view still applies.
  std::vector<std::shared_ptr<call::EventReceiver>> pumps_;
};

}  // namespace kest::meeting
