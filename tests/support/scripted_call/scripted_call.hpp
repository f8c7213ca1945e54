#pragma once
// A test double of the call engine: a Call whose events the test pushes and
// whose every operation is recorded with its arguments, so that the meeting
// view can be tested without a media server.
//
//   auto call = ScriptedCall::create();
//   view.set_joiner(call->joiner());             // the view joins this call
//   call->push({call::CallEvent::MetaChanged{}});
//   call->set_remote_participants({{.identity = "bob"}});
//   ... press the microphone button ...
//   ASSERT_TRUE(call->wait_for_operation("set_microphone", 5s));
//   EXPECT_EQ(call->operations().back().args, std::vector<std::string>{"true"});
//
// Own-track operations behave as the engine's do: a success changes the
// slot read back through the Call and sends ParticipantsChanged; a failure
// scripted with fail_next returns its text and changes nothing. leave sends
// Ended "left". Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call/call.hpp"

namespace kest::test {

// One operation called on the call: its name ("set_microphone", "send_data",
// …) and its arguments as text ("true"; "reaction", "{\"emoji\":\"👍\"}",
// "false").
struct CallOperation {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const CallOperation&) const = default;
};

class ScriptedCall final : public call::Call, public std::enable_shared_from_this<ScriptedCall> {
 public:
  static std::shared_ptr<ScriptedCall> create();

  // A join that records "join" with the address and the token and hands out
  // this call with its receiver (once), or fails with the text of
  // fail_next("join", …). The preview it is given becomes preview().
  call::Joiner joiner();

  // ---- events ----
  void push(call::CallEvent event);
  // Closes the channel: the receiver sees its end after what is queued.
  void end_events();

  // ---- script ----
  // The next call of `operation` fails with `text` (join, set_microphone,
  // publish_camera, share_screen, share_film).
  void fail_next(const std::string& operation, std::string text);
  void set_local_participant(call::ParticipantView participant);
  void set_remote_participants(std::vector<call::ParticipantView> participants);
  void set_speakers(std::vector<std::string> identities);
  void set_platform_audio(std::shared_ptr<call::PlatformAudio> audio);
  void set_film(std::optional<call::FilmView> film);
  // The feed video_feed gives for `track_sid`; null removes it.
  void set_video_feed(const std::string& track_sid, std::shared_ptr<call::VideoFeed> feed);

  // ---- records ----
  std::vector<CallOperation> operations() const;
  std::vector<CallOperation> operations(const std::string& name) const;
  // Waits until `count` operations named `name` were called.
  bool wait_for_operation(const std::string& name, std::chrono::milliseconds within, std::size_t count = 1) const;

  // ---- call::Call ----
  call::ParticipantView local_participant() const override;
  std::vector<call::ParticipantView> remote_participants() const override;
  std::optional<call::LocalTrackView> microphone() const override;
  std::optional<call::CameraView> camera() const override;
  bool screen_sharing() const override;
  std::optional<call::FilmView> film() const override;
  std::shared_ptr<call::PlatformAudio> platform_audio() const override;
  std::vector<std::string> speakers() const override;
  call::Quality quality() const override;
  std::shared_ptr<call::VideoFeed> preview() const override;
  std::shared_ptr<call::VideoFeed> video_feed(const std::string& track_sid) const override;
  void request_videos(const call::WantedVideos& wanted) override;
  void request_shares(const std::set<std::string>& sharers) override;
  void set_quality(call::Quality level) override;
  void set_playback_volume(float volume) override;
  Task<Outcome> set_microphone(bool on) override;
  Task<Outcome> publish_camera(std::unique_ptr<call::Camera> camera) override;
  Task<void> unpublish_camera() override;
  Task<Outcome> share_screen(bool theater) override;
  Task<bool> stop_screen_share() override;
  Task<Outcome> share_film(std::filesystem::path path) override;
  Task<void> stop_film() override;
  Task<void> send_data(std::string topic, call::Json value, bool reliable) override;
  Task<void> leave() override;

 private:
  ScriptedCall();
  // Records the operation; the scripted failure of `name`, if one waits.
  std::optional<std::string> record(std::string name, std::vector<std::string> args);
  void participants_changed();

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<CallOperation> operations_;
  std::map<std::string, std::string> failures_;
  std::optional<call::EventSender> events_;
  std::optional<call::EventReceiver> receiver_;
  call::ParticipantView local_;
  std::vector<call::ParticipantView> remote_;
  std::vector<std::string> speakers_;
  std::shared_ptr<call::PlatformAudio> platform_audio_;
  std::optional<call::LocalTrackView> microphone_;
  std::unique_ptr<call::Camera> camera_;
  std::optional<call::LocalTrackView> camera_track_;
  bool screen_sharing_ = false;
  std::optional<call::FilmView> film_;
  call::Quality quality_ = call::Quality::High;
  std::shared_ptr<call::VideoFeed> preview_;
  std::map<std::string, std::shared_ptr<call::VideoFeed>> feeds_;
};

}  // namespace kest::test
