// Where a recording is saved: its file name, a free name beside existing
// files, and a streamed download that leaves nothing behind when it fails.
#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/portal/recording_file.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::portal {
namespace {

using test::FakeKestServer;
using test::Reply;

// Only the three fields that the name cases vary are filled in; the rest of the Recording stays as
// its default constructor left it.
api::Recording recording(std::string topic, std::string created, std::string url) {
  api::Recording r;
  r.topic = std::move(topic);
  r.created = std::move(created);
  r.url = std::move(url);
  return r;
}

TEST(RecordingFile, NamesAreMadeFromTopicDateAndExtension) {
  struct Case {
    api::Recording recording;
    std::string name;
  };
  const Case cases[] = {
      {recording("Weekly sync", "2026-01-15T09:30:00Z", "/r/7f3a.webm"), "Weekly sync 2026-01-15.webm"},
      {recording("Q1/Q2: plan", "2026-01-15T09:30:00Z", "/r/7f3a.mp4"), "Q1-Q2- plan 2026-01-15.mp4"},
      {recording("Weekly sync", "2026", "/r/7f3a.webm"), "Weekly sync .webm"},
      {recording("Weekly sync", "2026-01-15T09:30:00Z", "/r/7f3a"), "Weekly sync 2026-01-15.webm"},
      {recording("Talk", "2026-01-15T09:30:00Z", "/r/7f3a.webm?sig=1"), "Talk 2026-01-15.webm?sig=1"},
      {recording("Talk", "2026-01-15", "https://cdn.example/r/7f3a"), "Talk 2026-01-15.example-r-7f3a"},
      {recording("../../.bashrc", "", "/r/x"), "..-..-.bashrc .webm"},
      {recording("", "", "/r/x."), " ."},
      {recording("a\\b", "2026-01-1\u00e9", "/r/x.webm"), "a-b .webm"},  // ten bytes would cut the é
      {recording(std::string("nul\0byte", 8), "", "/r/x.webm"), "nul-byte .webm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_file_name(c.recording), c.name) << c.recording.topic;
    // This reads the expected name, which the line above ties to the result. A slash left in it
    // would make folder / name point into another directory.
    EXPECT_EQ(c.name.find('/'), std::string::npos);
  }
  // The number goes in before the last dot. For " ." the stem is one space and " (1)" adds its
  // own, hence the two spaces in the result.
  EXPECT_EQ(numbered_name("Talk 2026-01-15.webm", 2), "Talk 2026-01-15 (2).webm");
  EXPECT_EQ(numbered_name(" .", 1), "  (1).");
}

TEST(RecordingFile, VideoAndAudioAreOpenedOtherTypesAreNot) {
  for (const char* name : {"a.mp4", "a.webm", "a.MP4", "a.ogg", "a.mp3"}) EXPECT_TRUE(is_media_file(name)) << name;
  // A name made from a URL with a query keeps the query in its extension, so "a.webm?sig=1" counts
  // as another type although "a.webm" is media. The upper-case MP4 above shows that case doesn't
  // matter.
  for (const char* name : {"a.exe", "a.sh", "a.webm?sig=1", "a", "a.desktop"}) EXPECT_FALSE(is_media_file(name)) << name;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and its
// own server. Tests set the server's replies, run save_recording through the client, and then look
// at the folder with files() and content().
class SaveRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that couldn't be made.
    ASSERT_TRUE(dir.isValid());
    folder = dir.path().toStdString();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // directory_iterator gives entries in no fixed order, so the names are sorted before tests
    // compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  QTemporaryDir dir;
  std::filesystem::path folder;
  FakeKestServer server;
  // Members are built in the order of declaration, so client must stay below server, whose base()
  // it needs.
  api::ApiClient client{server.base(), {{"sid", "s"}}};
};

TEST_F(SaveRecording, AnExistingFileKeepsItsNameAndTheNewOneTakesTheNextFree) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // download starts.
  std::ofstream(folder / "Talk.webm") << "mine";
  std::ofstream(folder / "Talk (1).webm") << "mine too";
  server.on("GET", "/r/t.webm", Reply::text("recording", 200, "video/webm"));
  std::vector<std::uint64_t> progress;
  const auto saved = test::run_io(
      save_recording(client, "/r/t.webm", folder, "Talk.webm", [&](std::uint64_t n) { progress.push_back(n); }));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder / "Talk (2).webm");
  EXPECT_EQ(content(*saved), "recording");
  EXPECT_EQ(content(folder / "Talk.webm"), "mine");
  ASSERT_FALSE(progress.empty());
  // Progress counts the bytes so far, not the size of each chunk: the last value is 9, the length
  // of "recording".
  EXPECT_EQ(progress.back(), 9u);
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "sid=s");
}

TEST_F(SaveRecording, TwoDownloadsOfOneRecordingAtOnceTakeTwoNames) {
  Reply slow = Reply::text("data", 200, "video/webm");
  // The delay keeps both requests open together, so the two saves compete for T.webm instead of
  // running one after the other.
  slow.delay = std::chrono::milliseconds(200);
  server.on("GET", "/r/t.webm", slow);
  auto first = std::async(std::launch::async, [&] { return test::run_io(save_recording(client, "/r/t.webm", folder, "T.webm", {})); });
  auto second = std::async(std::launch::async, [&] { return test::run_io(save_recording(client, "/r/t.webm", folder, "T.webm", {})); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // A space sorts before a dot, so "T (1).webm" comes first. Comparing the whole list also shows
  // that no temporary file remains.
  EXPECT_EQ(files(), (std::vector<std::string>{"T (1).webm", "T.webm"}));
}

TEST_F(SaveRecording, FailuresLeaveNoFileAndGiveTheTexts) {
  Reply cut;
  // The reply is a mebibyte of filler that gets cut off, so the transfer breaks during the
  // download. The check on files() at the end covers what this may have written, along with the
  // two later failures.
  cut.filler_bytes = 1 << 20;
  cut.cut = true;
  server.on("GET", "/cut.webm", cut);
  server.on("GET", "/gone.webm", Reply::json(R"({"error":"gone"})", 500));
  EXPECT_EQ(test::run_io(save_recording(client, "/cut.webm", folder, "a.webm", {})),
            std::unexpected(api::ApiError::Unreachable{}));
  const auto gone = test::run_io(save_recording(client, "/gone.webm", folder, "a.webm", {}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "The file couldn't be downloaded.");
  // 300 bytes exceed the 255 that common Linux file systems allow, and 36 is ENAMETOOLONG there.
  // The URL would answer with a 500, so this text shows that the name's error is the one reported.
  const std::string long_name(300, 'x');
  const auto too_long = test::run_io(save_recording(client, "/gone.webm", folder, long_name, {}));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "File name too long (os error 36)");
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace kest::portal
