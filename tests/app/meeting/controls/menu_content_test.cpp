// Every menu's rows, ticks and the exact action each row asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/meeting/controls/menu_content.hpp"
#include "app/meeting/controls/controls_text.hpp"

namespace kest::meeting {
namespace {

using testing::rows_text;
using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// Checks menus built by plain functions from small input structs, by turning each menu into text
// lines with rows_text and comparing them with the expected lines. A line holds the row's kind,
// its id and label, any tick as [x] or [ ], and after the arrow the action the row asks for. A
// changed label, row order, tick or JSON body therefore fails the comparison. Widths are not part
// of that text and are asserted separately. Security rows read the meeting's JSON state, so this
// helper parses a literal into a Meta for them.
call::Meta with_state(const char* text) {
  call::Meta meta;
  meta.state = api::Json::parse(text);
  return meta;
}

// A microphone is supplied here on purpose: the single heading then comes from has_call being
// false, not from an empty device list.
TEST(DeviceMenus, MicrophoneMenuWithoutACallOnlyAsksToJoin) {
  const MenuContent menu = mic_menu({.has_call = false, .microphones = {{"a", "A"}}});
  EXPECT_EQ(menu.width, 300);
  EXPECT_EQ(rows_text(menu), Lines{"heading 'Join to choose a microphone'"});
}

// Row ids number the position in the list (mic-0, mic-1), while the action carries the device's
// own id. "index:1" is just such an id; it sits at position 1 and so appears in row mic-1.
TEST(DeviceMenus, MicrophoneAndSpeakerTicks) {
  struct Case {
    std::optional<std::string> stored_mic;
    std::optional<std::string> stored_speaker;
    Lines rows;
  };
  const std::vector<DeviceEntry> mics{{"desk", "Desk mic"}, {"index:1", "Headset"}};
  const std::vector<DeviceEntry> speakers{{"sink", "Speakers"}, {"sink2", "Phones"}};
  const Case cases[] = {
      // Nothing stored: the first of each list is ticked.
      {std::nullopt, std::nullopt,
       {"heading 'Microphone'", "check mic-0 'Desk mic' [x] -> select-mic desk",
        "check mic-1 'Headset' [ ] -> select-mic index:1", "separator", "heading 'Speaker'",
        "check spk-0 'Speakers' [x] -> select-spk sink", "check spk-1 'Phones' [ ] -> select-spk sink2"}},
      // Stored choices tick by id; a stored speaker that is gone ticks nothing.
      {"index:1", "gone",
       {"heading 'Microphone'", "check mic-0 'Desk mic' [ ] -> select-mic desk",
        "check mic-1 'Headset' [x] -> select-mic index:1", "separator", "heading 'Speaker'",
        "check spk-0 'Speakers' [ ] -> select-spk sink", "check spk-1 'Phones' [ ] -> select-spk sink2"}},
      // A stored id that is a prefix of a device's id is another device.
      {"des", "sink2",
       {"heading 'Microphone'", "check mic-0 'Desk mic' [ ] -> select-mic desk",
        "check mic-1 'Headset' [ ] -> select-mic index:1", "separator", "heading 'Speaker'",
        "check spk-0 'Speakers' [ ] -> select-spk sink", "check spk-1 'Phones' [x] -> select-spk sink2"}},
  };
  for (const Case& c : cases) {
    // The inputs are filled by position: call flag, microphones, speakers, stored microphone,
    // stored speaker. The two lists share a type and so do the two stored ids, so a swapped pair
    // would still compile and show up only as wrong rows.
    const MenuContent menu = mic_menu({true, mics, speakers, c.stored_mic, c.stored_speaker});
    // The panel is 320 wide with a call, against 300 for the lone heading without one.
    EXPECT_EQ(menu.width, 320);
    EXPECT_EQ(rows_text(menu), c.rows);
  }
  // Empty lists show only their headings.
  EXPECT_EQ(rows_text(mic_menu({.has_call = true})),
            (Lines{"heading 'Microphone'", "separator", "heading 'Speaker'"}));
}

// A published camera outranks the stored one: with "fake" published and "/dev/video0" stored,
// cam-0 is ticked. With nothing published the stored id decides, and with neither the first camera
// is ticked. A stored id that matches no camera does not fall back to the first.
TEST(DeviceMenus, CameraTickFollowsThePublishedCameraThenTheStoredOne) {
  const std::vector<DeviceEntry> cameras{{"fake", "Test camera"}, {"/dev/video0", "Webcam"}};
  struct Case {
    std::optional<std::string> published;
    std::optional<std::string> stored;
    // Row id expected to carry the tick, or null when no row is ticked.
    const char* ticked;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "cam-0"},
      {std::nullopt, "/dev/video0", "cam-1"},
      {"fake", "/dev/video0", "cam-0"},
      {std::nullopt, "gone", nullptr},
  };
  for (const Case& c : cases) {
    const MenuContent menu = camera_menu({cameras, c.published, c.stored, false});
    EXPECT_EQ(menu.width, 300);
    // The null test must come first, because building a std::string from a null pointer is
    // undefined. The result is a plain C string, which is why the expected rows below start from a
    // std::string before joining with +.
    const auto tick = [&](const char* id) { return c.ticked && std::string(c.ticked) == id ? "[x]" : "[ ]"; };
    // The extra parentheses around Lines{...} keep the commas inside the braces from being read as
    // separators between macro arguments.
    EXPECT_EQ(rows_text(menu),
              (Lines{"heading 'Camera'", std::string("check cam-0 'Test camera' ") + tick("cam-0") + " -> select-cam fake",
                     std::string("check cam-1 'Webcam' ") + tick("cam-1") + " -> select-cam /dev/video0", "separator",
                     "check mirror 'Mirror my video' [ ] -> toggle-mirror"}));
  }
  // With no cameras a note takes the place of the camera rows, but the mirror row stays usable.
  // Its action is toggle-mirror whether ticked or not, unlike the hide rows of the more menu,
  // which name the new state.
  EXPECT_EQ(rows_text(camera_menu({{}, std::nullopt, std::nullopt, true})),
            (Lines{"heading 'Camera'", "note 'No camera found'", "separator",
                   "check mirror 'Mirror my video' [x] -> toggle-mirror"}));
}

TEST(FixedMenus, LeaveForEachRole) {
  // Ending for everyone is offered to host and cohost only, and it comes before leaving.
  const Lines end_and_leave{"item end-all 'End meeting for all' danger -> end", "item leave-me 'Leave meeting' -> leave"};
  const Lines leave_only{"item leave-me 'Leave meeting' -> leave"};
  EXPECT_EQ(rows_text(leave_menu("host")), end_and_leave);
  EXPECT_EQ(rows_text(leave_menu("cohost")), end_and_leave);
  EXPECT_EQ(rows_text(leave_menu("attendee")), leave_only);
  // Roles match by exact case, so "Host" gets the same single row as an attendee.
  EXPECT_EQ(rows_text(leave_menu("Host")), leave_only);
  EXPECT_EQ(leave_menu("host").width, 260);
}

TEST(FixedMenus, MoreViewShareAndQuality) {
  // Each hide row asks for the opposite of its present state: the ticked self view row sends
  // "off", the unticked non-video row sends "on".
  EXPECT_EQ(rows_text(more_menu(true, false)),
            (Lines{"item more-invite (link) 'Copy invite link' -> copy-invite", "separator",
                   "check more-hide-self 'Hide self view' [x] -> hide-self off",
                   "check more-hide-novideo 'Hide non-video participants' [ ] -> hide-novideo on"}));
  // View rows name the view they select instead of toggling, so the ticked row asks for the view
  // already shown.
  EXPECT_EQ(rows_text(view_menu(false)),
            (Lines{"check Speaker 'Speaker' [ ] -> speaker", "check Gallery 'Gallery' [x] -> gallery"}));
  EXPECT_EQ(rows_text(view_menu(true)),
            (Lines{"check Speaker 'Speaker' [x] -> speaker", "check Gallery 'Gallery' [ ] -> gallery"}));
  EXPECT_EQ(rows_text(share_menu()), (Lines{"item share-film (film) 'Play a video file' -> play-film",
                                            "item share-screen (share) 'Share screen' -> toggle-share"}));
  // Row numbers and quality values run in opposite directions: quality-0 sends 2, quality-1 sends
  // 1 and quality-2 sends 0.
  const Lines quality_rows{"heading 'Picture quality'", "check quality-0 'Auto' [x] -> quality 2",
                           "check quality-1 '720p' [ ] -> quality 1", "check quality-2 '360p' [ ] -> quality 0"};
  // The argument is the quality value, not the row number. Value 2 ticks the first choice, and
  // value 0 ticks quality-2, found at index 3 because the heading takes index 0.
  EXPECT_EQ(rows_text(quality_menu(2)), quality_rows);
  EXPECT_EQ(rows_text(quality_menu(0)).at(3), "check quality-2 '360p' [x] -> quality 0");
  // Without a call nothing is ticked.
  for (const std::string& line : rows_text(quality_menu(std::nullopt))) EXPECT_EQ(line.find("[x]"), std::string::npos);
  EXPECT_EQ(more_menu(false, false).width, 290);
  EXPECT_EQ(view_menu(false).width, 220);
  EXPECT_EQ(share_menu().width, 280);
  EXPECT_EQ(quality_menu(2).width, 220);
}

TEST(FixedMenus, InfoShowsPasscodeOnlyWhenThereIsOne) {
  // The markup in the title must come through as literal text, tags included.
  InfoMenuInputs in{"Weekly <b>sync</b>", "123 456 789", "Ann", "", "https://kest.example"};
  const MenuContent without = info_menu(in);
  EXPECT_TRUE(without.roomy);
  EXPECT_EQ(without.width, 380);
  EXPECT_EQ(rows_text(without),
            (Lines{"title 'Weekly <b>sync</b>'", "info Meeting ID: 123 456 789", "info Host: Ann",
                   "info Server: https://kest.example", "item info-copy (link) 'Copy invite link' +8 -> copy-invite"}));
  in.passcode = "abc";
  // The passcode row goes between host and server, taking index 3, where the server row stood
  // before.
  EXPECT_EQ(rows_text(info_menu(in)).at(3), "info Passcode: abc");
}

TEST(Reactions, EmojiHandAndFeedback) {
  // Default inputs give six emojis, a lowered hand and no ticked signal.
  const MenuContent plain = reactions_menu({});
  EXPECT_EQ(plain.width, 300);
  EXPECT_EQ(rows_text(plain),
            (Lines{"emojis react-0=👏 react-1=👍 react-2=❤️ react-3=😂 react-4=😮 react-5=🎉", "separator",
                   R"(item hand (hand) 'Raise hand' -> send hand {"value":true})",
                   R"(check fb-yes '✅  Yes' [ ] -> send feedback {"value":"yes"})",
                   R"(check fb-no '❌  No' [ ] -> send feedback {"value":"no"})",
                   R"(check fb-slow '⏪  Slow down' [ ] -> send feedback {"value":"slow"})",
                   R"(check fb-fast '⏩  Go faster' [ ] -> send feedback {"value":"fast"})",
                   R"(check fb-away '☕  I'm away' [ ] -> send feedback {"value":"away"})"}));
  // Setting both flags extends the emoji row by four, react-6 to react-9, and turns the hand row
  // into "Lower hand" with value false. The emojis share one row, so the later indices do not
  // move: hand stays at 2 and the five signals at 3 to 7.
  const Lines theater = rows_text(reactions_menu({true, true, "slow"}));
  EXPECT_EQ(theater[0],
            "emojis react-0=👏 react-1=👍 react-2=❤️ react-3=😂 react-4=😮 react-5=🎉 react-6=🔥 react-7=😭 "
            "react-8=😱 react-9=🍿");
  EXPECT_EQ(theater[2], R"(item hand (hand) 'Lower hand' -> send hand {"value":false})");
  // The ticked signal is taken back with the empty text.
  EXPECT_EQ(theater[5], R"(check fb-slow '⏪  Slow down' [x] -> send feedback {"value":""})");
  // Signals other than the ticked one still send their own value, so choosing one asks for a
  // switch directly.
  EXPECT_EQ(theater[6], R"(check fb-fast '⏩  Go faster' [ ] -> send feedback {"value":"fast"})");
  // Every emoji stays within the 16 bytes receivers accept; the heart is six.
  EXPECT_EQ(reaction_choices[2].size(), 6u);
  for (auto emoji : reaction_choices) EXPECT_LE(emoji.size(), 16u);
  for (auto emoji : theater_choices) EXPECT_LE(emoji.size(), 16u);
}

TEST(Security, DefaultsAndBodies) {
  // With no state, locking and the waiting room are off and the six permissions are on. Each body
  // holds the value to set next, not the present one: ticked "Share screen" sends "host" and
  // ticked "Chat" sends "none", where the other rows send a boolean.
  const Lines defaults{
      R"(check locked 'Lock meeting' [ ] -> send setting {"values":{"locked":true}})",
      R"(check waiting_room 'Enable waiting room' [ ] -> send setting {"values":{"waiting_room":true}})",
      "separator",
      "heading 'Allow participants to'",
      R"(check share 'Share screen' [x] -> send setting {"values":{"share":"host"}})",
      R"(check chat 'Chat' [x] -> send setting {"values":{"chat":"none"}})",
      R"(check allow_rename 'Rename themselves' [x] -> send setting {"values":{"allow_rename":false}})",
      R"(check allow_unmute 'Unmute themselves' [x] -> send setting {"values":{"allow_unmute":false}})",
      R"(check allow_video 'Start video' [x] -> send setting {"values":{"allow_video":false}})",
      R"(check reactions 'React' [x] -> send setting {"values":{"reactions":false}})"};
  EXPECT_EQ(rows_text(security_menu(call::Meta{})), defaults);
  EXPECT_EQ(security_menu(call::Meta{}).width, 300);
  // Values of another type count as missing.
  EXPECT_EQ(rows_text(security_menu(with_state(R"({"locked":"yes","share":true,"chat":1,"reactions":"no"})"))), defaults);

  // The two raw strings join into one JSON object, so the first has to end with its comma. Every
  // setting is now flipped from its default, and the share and chat rows send "all" to open up
  // again.
  const Lines set = rows_text(security_menu(
      with_state(R"({"locked":true,"waiting_room":true,"share":"host","chat":"none","allow_rename":false,)"
            R"("allow_unmute":false,"allow_video":false,"reactions":false})")));
  EXPECT_EQ(set, (Lines{
                     R"(check locked 'Lock meeting' [x] -> send setting {"values":{"locked":false}})",
                     R"(check waiting_room 'Enable waiting room' [x] -> send setting {"values":{"waiting_room":false}})",
                     "separator",
                     "heading 'Allow participants to'",
                     R"(check share 'Share screen' [ ] -> send setting {"values":{"share":"all"}})",
                     R"(check chat 'Chat' [ ] -> send setting {"values":{"chat":"all"}})",
                     R"(check allow_rename 'Rename themselves' [ ] -> send setting {"values":{"allow_rename":true}})",
                     R"(check allow_unmute 'Unmute themselves' [ ] -> send setting {"values":{"allow_unmute":true}})",
                     R"(check allow_video 'Start video' [ ] -> send setting {"values":{"allow_video":true}})",
                     R"(check reactions 'React' [ ] -> send setting {"values":{"reactions":true}})"}));
  // "share" other than exactly "host" is allowed.
  EXPECT_EQ(rows_text(security_menu(with_state(R"({"share":"Host"})"))).at(4),
            R"(check share 'Share screen' [x] -> send setting {"values":{"share":"host"}})");
}

TEST(ParticipantMenu, RowsAndBodiesForHostAndCohost) {
  // The target holds a quote to prove that it is escaped in the JSON body, while the angle
  // brackets stay as they are.
  const std::string target = "bob\"<i>";
  // The last flag is the raised hand. The first two decide whether the audio and video rows ask
  // the participant to start or stop them outright.
  const ParticipantFacts quiet{false, false, false, "attendee"};
  EXPECT_EQ(rows_text(participant_menu(target, quiet, "host")),
            (Lines{R"(item pm-ask 'Ask to unmute' -> send ask {"what":"unmute","target":"bob\"<i>"})",
                   R"(item pm-ask-video 'Ask to start video' -> send ask {"what":"video","target":"bob\"<i>"})",
                   R"(item pm-spotlight 'Spotlight for everyone' -> send spotlight {"mode":"replace","target":"bob\"<i>"})",
                   "separator",
                   R"(item pm-host 'Make host' -> send role {"role":"host","target":"bob\"<i>"})",
                   R"(item pm-cohost 'Make co-host' -> send role {"role":"cohost","target":"bob\"<i>"})",
                   "separator",
                   R"(item pm-waiting 'Put in waiting room' -> send to_waiting {"target":"bob\"<i>"})",
                   R"(item pm-remove 'Remove' danger -> send remove {"target":"bob\"<i>"})"}));
  // Stopping video is sent as a "mute" with "what" set to video, while muting sound sends no
  // "what". Withdrawing a co-host sends the role "attendee".
  const ParticipantFacts live{true, true, true, "cohost"};
  EXPECT_EQ(rows_text(participant_menu("c", live, "host")),
            (Lines{R"(item pm-mute 'Mute' -> send mute {"target":"c"})",
                   R"(item pm-stop-video 'Stop video' -> send mute {"what":"video","target":"c"})",
                   R"(item pm-spotlight 'Spotlight for everyone' -> send spotlight {"mode":"replace","target":"c"})",
                   R"(item pm-lower 'Lower hand' -> send lower_hands {"target":"c"})", "separator",
                   R"(item pm-host 'Make host' -> send role {"role":"host","target":"c"})",
                   R"(item pm-uncohost 'Withdraw co-host' -> send role {"role":"attendee","target":"c"})", "separator",
                   R"(item pm-waiting 'Put in waiting room' -> send to_waiting {"target":"c"})",
                   R"(item pm-remove 'Remove' danger -> send remove {"target":"c"})"}));
  // A co-host gets no role rows and one separator; a target host still gets "Make host".
  const Lines cohost = rows_text(participant_menu("c", live, "cohost"));
  EXPECT_EQ(std::count(cohost.begin(), cohost.end(), "separator"), 1);
  // The host's ten rows for this target lose the two role rows and one separator, which leaves
  // seven.
  EXPECT_EQ(cohost.size(), 7u);
  // Without a raised hand there is no "Lower hand" row, so the role rows start at index 4, after
  // three rows and a separator.
  const Lines of_host = rows_text(participant_menu("h", ParticipantFacts{true, true, false, "host"}, "host"));
  EXPECT_EQ(of_host.at(4), R"(item pm-host 'Make host' -> send role {"role":"host","target":"h"})");
  EXPECT_EQ(of_host.at(5), R"(item pm-cohost 'Make co-host' -> send role {"role":"cohost","target":"h"})");
  EXPECT_EQ(participant_menu("c", live, "host").width, 260);
}

// A missing participant is nullopt, which differs from facts with every flag false: those still
// give the full menu at width 260.
TEST(ParticipantMenu, TargetThatLeftGivesAnEmptyNarrowPanel) {
  const MenuContent menu = participant_menu("gone", std::nullopt, "host");
  EXPECT_EQ(menu.width, 200);
  EXPECT_TRUE(menu.rows.empty());
}

// The number is written without padding, so ten becomes two digits.
TEST(NumberedId, PrefixDashDecimal) {
  EXPECT_EQ(numbered_id("mic", 0), "mic-0");
  EXPECT_EQ(numbered_id("react", 10), "react-10");
}

}  // namespace
}  // namespace kest::meeting
