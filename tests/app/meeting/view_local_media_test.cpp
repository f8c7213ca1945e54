// The microphone, camera and share controls under the host's switches, the
// invite link and the device menus.
#include <gtest/gtest.h>

#include "app/meeting/local_media.hpp"
#include "app/meeting/meeting_fixture.hpp"
#include "core/links/links.hpp"

namespace kest::meeting::testing {
namespace {

// Every call starts from a new Meta, so an event carries just what was passed in. A switch left
// out of the state is absent from that event, not repeated from an earlier one, and leaving out
// the roles gives an event without any.
call::CallEvent meta_with(call::Json state, std::map<std::string, std::string> roles = {},
                          std::string passcode = "") {
  call::Meta meta;
  meta.state = std::move(state);
  meta.roles = std::move(roles);
  meta.passcode = std::move(passcode);
  return call::CallEvent{call::CallEvent::MetaChanged{std::move(meta)}};
}

// Stands in for the computer's audio and writes each selection or effect call into a log as text.
// The answers are mixed on purpose: the speaker is refused, the microphone accepted, and enabling
// an effect reports false, so a test can see whether the set-up carries on after a refusal. The
// mutex is needed because the calls arrive from another thread while the test reads the log.
class FakeAudio final : public call::PlatformAudio {
 public:
  std::int16_t device_count(Direction) const override { return 0; }
  std::optional<Device> device_at(Direction, std::uint16_t) const override { return std::nullopt; }
  std::expected<void, std::string> select_playout_device(const std::string& id) override {
    std::lock_guard lock(mutex);
    log.push_back("playout " + id);
    return std::unexpected(std::string("refused"));
  }
  std::expected<void, std::string> select_recording_device(const std::string& id) override {
    std::lock_guard lock(mutex);
    log.push_back("recording " + id);
    return {};
  }
  // With echo cancellation unavailable, a set-up that asks here first must leave no log entry for
  // it.
  bool effect_available(Effect effect) const override { return effect != Effect::EchoCancellation; }
  bool enable_effect(Effect effect, bool on) override {
    std::lock_guard lock(mutex);
    log.push_back("effect " + std::to_string(static_cast<int>(effect)) + (on ? " on" : " off"));
    return false;
  }
  // Returns a copy made under the lock, so the caller can compare it while more entries are being
  // added.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex);
    return log;
  }
  std::mutex mutex;
  std::vector<std::string> log;
};

class LocalMedia : public MeetingTest {};

TEST_F(LocalMedia, BeforeJoiningTheSwitchesOnlyFlip) {
  MeetingView& view = prejoined_view();
  // Unmuting is off here, yet the microphone still flips without a notice: the host's switch
  // doesn't count until the user has joined.
  view.on_call_event(meta_with({{"allow_unmute", false}}));
  const bool mic = view.state().mic_on;
  view.toggle_mic();
  EXPECT_EQ(view.state().mic_on, !mic);
  EXPECT_TRUE(view.state().notices.empty());
  // Counting starts after the microphone toggle, so a redraw from that one isn't included. Sharing
  // and switching cameras must emit no change at all at this stage.
  int redraws = 0;
  QObject::connect(&view, &MeetingView::changed, [&] { ++redraws; });
  view.toggle_share();
  view.switch_camera("cam-2");
  EXPECT_EQ(redraws, 0);
}

TEST_F(LocalMedia, TheHostsSwitchesRefuseOnlyExactValuesAndNeverAHost) {
  // Both preferences start the devices off, so the first toggle of each asks to turn it on, which
  // is the direction the host's switches refuse.
  MeetingView& view = in_call_view(config_json(R"(,"prefs":{"mute_on_join":true,"video_off_on_join":true})"));
  ASSERT_TRUE(wait_until([&] { return call_->operations("join").size() == 1; }));
  view.on_call_event(meta_with({{"allow_unmute", false}, {"allow_video", false}, {"share", "host"}}));
  view.toggle_mic();
  view.toggle_video();
  view.toggle_share();
  // The notices are compared in the order of the three toggles, one for each refusal.
  EXPECT_EQ(notice_texts(view), (std::vector<std::string>{"The host has turned off unmuting.",
                                                          "The host has turned off video for participants.",
                                                          "Only the host can share in this meeting."}));
  // A refusal has to stop in the view: the microphone request never reaches the call.
  EXPECT_TRUE(call_->operations("set_microphone").empty());

  // The text "false" isn't the boolean false and "HOST" isn't "host", so neither refuses. The
  // theater flag doesn't stop these two controls either.
  view.on_call_event(meta_with({{"allow_unmute", "false"}, {"share", "HOST"}, {"theater", true}}));
  view.toggle_mic();
  view.toggle_share();
  ASSERT_TRUE(call_->wait_for_operation("share_screen", 5s));
  EXPECT_EQ(call_->operations("share_screen")[0].args, std::vector<std::string>{"true"});
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  EXPECT_EQ(call_->operations("set_microphone")[0].args, std::vector<std::string>{"true"});

  // The same allow_video value that refused the camera above now lets it through, because "me"
  // holds the cohost role.
  view.on_call_event(meta_with({{"allow_video", false}}, {{"me", "cohost"}}));
  view.toggle_video();
  ASSERT_TRUE(call_->wait_for_operation("publish_camera", 5s));
  // A running share stops whatever the switch says.
  view.on_call_event(meta_with({{"share", "host"}}));
  // This event carries no roles and the value that refused a share at the start. What differs is
  // that the share begun above is still running, so the toggle stops it.
  view.toggle_share();
  ASSERT_TRUE(call_->wait_for_operation("stop_screen_share", 5s));
}

TEST_F(LocalMedia, AFailedJobIsANotice) {
  MeetingView& view = in_call_view(config_json(R"(,"prefs":{"mute_on_join":true})"));
  // The camera isn't held back by the preferences, so its publishing marks how far the join has
  // come before the failure is set up.
  ASSERT_TRUE(wait_until([&] { return call_->operations("publish_camera").size() == 1; }));
  // The failure has to be in place before the toggle, since it applies to the next microphone
  // request.
  call_->fail_next("set_microphone", "This computer's audio couldn't be opened.");
  view.toggle_mic();
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"This computer's audio couldn't be opened."});
}

TEST_F(LocalMedia, TheInviteLinkCarriesTheLivePasscode) {
  MeetingView& view = in_call_view();
  // Copied once before any passcode is known and once after the event brings one. The first link
  // has no pwd part; the second encodes "p/w d" as p%2Fw%20d.
  view.copy_invite_link();
  view.on_call_event(meta_with(nullptr, {}, "p/w d"));
  view.copy_invite_link();
  EXPECT_EQ(copied_, (std::vector<std::string>{server_.base() + "/j/c1", server_.base() + "/j/c1?pwd=p%2Fw%20d"}));
  EXPECT_EQ(notice_texts(view).back(), "Invite link copied");
}

// The joiner reads back the very passcode, whatever it holds.
TEST_F(LocalMedia, TheInviteLinksPasscodeReadsBackAsItWas) {
  // Each passcode holds something a link could misread: & and # end a value, + can be read as a
  // space, % starts an escape, and the accented letter and euro sign take several bytes. The last
  // one needs no escaping.
  for (const std::string passcode : {"a&b #c", "p/w d", "x+y=z?", "100%", "\u00fcber\u20ac", "plain-._~"}) {
    const std::string link = invite_link("https://kest.test", "123456789", passcode);
    const auto read = links::parse_meeting_link(link);
    ASSERT_TRUE(read) << link;
    EXPECT_EQ(read->passcode, passcode) << link;
    EXPECT_EQ(read->code, "123456789");
  }
  // The round trip alone would also pass with another encoding that the parser accepts, so the
  // exact text is checked once: a space becomes %20, not a plus sign.
  EXPECT_EQ(invite_link("https://kest.test", "1", "a&b #c"), "https://kest.test/j/1?pwd=a%26b%20%23c");
}

TEST_F(LocalMedia, DevicesAndProcessingAreSetOffTheUiThread) {
  auto audio = std::make_shared<FakeAudio>();
  // The audio and both saved devices have to be in place before the view enters the call, because
  // the set-up uses them on the way in.
  call_->set_platform_audio(audio);
  store::Store::global_mut().saved.prefs.microphone = "index:2";
  store::Store::global_mut().saved.prefs.speaker = "spk-1";
  MeetingView& view = in_call_view();
  // The microphone request comes after the device set-up, so once it is seen the log can be
  // compared whole.
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  // The speaker refused: the set-up went on.
  EXPECT_EQ(audio->entries(), (std::vector<std::string>{"recording index:2", "playout spk-1", "effect 0 on",
                                                        "effect 2 on"}));
  view.select_speaker("spk-2");
  // Four entries came from the set-up, so the fifth is the new speaker. The wait is needed because
  // the selection runs on another thread.
  ASSERT_TRUE(wait_until([&] { return audio->entries().size() == 5; }));
  EXPECT_EQ(audio->entries().back(), "playout spk-2");
  // This call was never given any platform audio, and the selection answers with an error instead
  // of going on.
  EXPECT_EQ(set_speaker_device(*test::ScriptedCall::create(), "x"), std::unexpected(std::string("No audio")));
}

}  // namespace
}  // namespace kest::meeting::testing
