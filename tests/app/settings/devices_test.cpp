// The computer's devices (the PulseAudio null devices of the test services
// and the synthetic camera), and the audio and video section's pickers and
// switches writing this computer's preferences.

#include "app/settings/settings_fixture.hpp"

#include <chrono>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/settings/media_choices.hpp"
#include "app/store/store.hpp"

namespace kest::settings::testing {
namespace {

// Checks the device lists read from the running sound server, then the pickers and switches that
// use such lists, and last how a gallery size is read. The first two tests steer the listing
// through environment variables, which the whole process shares, so they are put back afterwards.
// The page tests pass in scripted devices instead. Signed out, a change goes to the global store,
// whose saves run in the background, so wait_saved() must come before reading the file back;
// signed in, the change is posted to the server.
bool has_id(const std::vector<MediaDevice>& devices, const std::string& id) {
  return std::ranges::any_of(devices, [&](const MediaDevice& device) { return device.id == id; });
}

// Gives the raw text, so a test can look for a key as it is written on disk. A file that cannot be
// opened gives an empty string.
std::string accounts_file(const QTemporaryDir& folder) {
  std::ifstream in(folder.filePath("accounts.json").toStdString());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SystemDevices, ListsTheSoundServersSourcesAndSinksAndTheSyntheticCameraFirst) {
  qputenv("KEST_FAKE_CAMERA", "1");
  const Devices devices = system_devices()->list();
  ASSERT_FALSE(devices.cameras.empty());
  EXPECT_EQ(devices.cameras[0], (MediaDevice{"fake", "Test camera"}));
  EXPECT_TRUE(has_id(devices.microphones, "kest_null_source"));
  EXPECT_TRUE(has_id(devices.speakers, "kest_null_sink"));
  // The null sink belongs to the speakers and must not turn up under its own id among the
  // microphones.
  EXPECT_FALSE(has_id(devices.microphones, "kest_null_sink"));

  // Setting the variable is not enough: "1" turns the camera on, "yes" does not.
  qputenv("KEST_FAKE_CAMERA", "yes");
  EXPECT_FALSE(has_id(system_devices()->list().cameras, "fake"));
  qunsetenv("KEST_FAKE_CAMERA");
}

TEST(SystemDevices, AnUnreachableSoundServerGivesEmptyAudioLists) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/kest-no-pulse");
  const Devices devices = system_devices()->list();
  EXPECT_TRUE(devices.microphones.empty());
  EXPECT_TRUE(devices.speakers.empty());
  // qgetenv() returns an empty value for an unset variable too, so an empty one is restored by
  // unsetting it.
  if (server.isEmpty()) {
    qunsetenv("PULSE_SERVER");
  } else {
    qputenv("PULSE_SERVER", server);
  }
}

TEST_F(SettingsTest, ThePickersShowTheFoundDevicesAndAPickIsRememberedOnThisComputer) {
  open_page(false);
  EXPECT_EQ(find("dd-camera")->findChild<ui::Label*>()->text(), "Test camera");  // nothing picked: the first
  // Showing the first camera as a default does not store it as a choice.
  EXPECT_FALSE(store::Store::prefs().camera.has_value());
  click_id("dd-camera");
  // Rows are numbered from 0, so this is the second camera, "/dev/video4", shown as "Desk camera".
  click_id("dd-camera-1");
  click_id("dd-mic");
  click_id("dd-mic-1");
  EXPECT_EQ(store::Store::prefs().camera, "/dev/video4");
  EXPECT_EQ(store::Store::prefs().microphone, "index:1");
  ASSERT_TRUE(store::Store::global().wait_saved(std::chrono::seconds(10)));  // saves run on the I/O runtime
  EXPECT_EQ(store::Store::load().saved.prefs.camera, "/dev/video4");
  EXPECT_EQ(find("dd-camera")->findChild<ui::Label*>()->text(), "Desk camera");
}

TEST_F(SettingsTest, AnEmptyListOffersNoneFoundAndAStoredDeviceThatIsGoneShowsItsId) {
  auto& store = store::Store::global_mut();
  // The stored id must be set before the page opens. None of the devices found has it, so there is
  // no name to show and the id itself appears.
  store.saved.prefs.camera = "/dev/video9";
  open_page(false, Devices{.cameras = {{"fake", "Test camera"}}, .microphones = {}, .speakers = {}});
  EXPECT_EQ(find("dd-camera")->findChild<ui::Label*>()->text(), "/dev/video9");
  EXPECT_EQ(find("dd-mic")->findChild<ui::Label*>()->text(), "None found");
  click_id("dd-mic");
  EXPECT_EQ(find("dd-mic-1"), nullptr);
  // "None found" is the single row and can be picked; it stores an empty id, not a missing value.
  click_id("dd-mic-0");
  EXPECT_EQ(store::Store::prefs().microphone, "");
}

TEST_F(SettingsTest, LocalSwitchesFlipAndSaveWithoutAnAccount) {
  open_page(false);
  EXPECT_EQ(find("prefs-mirror"), nullptr);
  // The starting value is read and not assumed, as the checks below are about flipping it.
  const bool mirror = store::Store::prefs().mirror;
  click_id("local-mirror");
  ASSERT_TRUE(store::Store::global().wait_saved(std::chrono::seconds(10)));  // saves run on the I/O runtime
  EXPECT_EQ(store::Store::load().saved.prefs.mirror, !mirror);
  // The second flip restores the mirror setting, while the muted switch is flipped once; both must
  // be in the same saved state.
  click_id("local-mirror");
  click_id("local-muted");
  ASSERT_TRUE(store::Store::global().wait_saved(std::chrono::seconds(10)));
  const store::Prefs saved = store::Store::load().saved.prefs;
  EXPECT_EQ(saved.mirror, mirror);
  EXPECT_TRUE(saved.join_muted);
  EXPECT_FALSE(saved.join_video_off);
  EXPECT_NE(accounts_file(config_).find("join_muted"), std::string::npos);
}

TEST_F(SettingsTest, AccountMediaPreferencesAndTheGallerySizeGoToTheServer) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  server_.on("POST", "/settings", Reply::json("{}"));
  open_page(true);
  page_->select_section(SettingsSection::AudioVideo);
  settle();
  // With an account, the switches carry "prefs-" ids and replace the local ones.
  EXPECT_EQ(find("local-mirror"), nullptr);
  EXPECT_EQ(find("dd-gallery")->findChild<ui::Label*>()->text(), "36");
  EXPECT_EQ(find("prefs-push_to_talk")->findChildren<ui::Label*>().back()->text(), "push to talk");
  click_id("prefs-hd");
  // Only the changed preference is sent, not the whole set.
  EXPECT_EQ(posted("/settings", 1), R"({"prefs":{"hd":true}})");
  click_id("dd-gallery");
  click_id("dd-gallery-1");
  EXPECT_EQ(posted("/settings", 2), R"({"prefs":{"gallery_size":16}})");
  // The page updates its own copy as well: the gallery size changes in place from 36 to 16 and
  // "hd", new to the document, is added at the end.
  EXPECT_EQ(page_->document()->prefs.dump(), R"({"mirror":true,"gallery_size":16,"hd":true})");
}

TEST(GallerySize, ReadsASignedWholeNumberOrFallsBackTo25) {
  // One sign and digits are accepted, and spaces are not trimmed. Both ends of the 64-bit range
  // are read exactly, while a number beyond it falls back to 25 instead of being cut to the limit.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"16", 16},
      {"+16", 16},
      {"-4", -4},
      {"", 25},
      {" 16", 25},
      {"16 ", 25},
      {"1.5", 25},
      {"+", 25},
      {"-", 25},
      {"--4", 25},
      {"12345678901234567890", 25},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_gallery_size(text), value) << '"' << text << '"';

  // Only a whole JSON number counts: true, "9" and 12.5 all show 25. A negative number is shown as
  // it is.
  const std::vector<std::pair<const char*, const char*>> shown = {
      {R"({"gallery_size":36})", "36"},   {R"({})", "25"},
      {R"({"gallery_size":true})", "25"}, {R"({"gallery_size":"9"})", "25"},
      {R"({"gallery_size":12.5})", "25"}, {R"({"gallery_size":-3})", "-3"},
  };
  for (const auto& [prefs, text] : shown) EXPECT_EQ(gallery_size_text(api::Json::parse(prefs)), text) << prefs;
}

}  // namespace
}  // namespace kest::settings::testing
