// The film's boundary with ffprobe and ffmpeg: reading their answers, the
// output size, the exact command lines (through the fake tools in
// fake_tools/, which record their arguments) and finding the tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call/media/film_tools.hpp"
#include "call/process_watch.hpp"

namespace kest::call {
namespace {

namespace fs = std::filesystem;

TEST(FilmToolsTest, ReadsFrameRatesWrittenAsFractions) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> rate;
  };
  // A rate needs exactly one slash with a number on both sides, and neither a negative value nor a
  // zero denominator is taken. Decimals are fine, but a bare "25" is not. The expected 30000.0 /
  // 1001 is the same division, so exact comparison holds.
  const std::vector<Case> cases{
      {"25/1", 25},           {"30000/1001", 30000.0 / 1001}, {"0/0", std::nullopt},
      {"25", std::nullopt},   {std::nullopt, std::nullopt},   {"-25/1", std::nullopt},
      {"25/0", std::nullopt}, {"a/1", std::nullopt},          {"1/2/3", std::nullopt},
      {"2.5/1", 2.5},
  };
  for (const auto& c : cases) EXPECT_EQ(film::parse_rate(c.text), c.rate) << c.text.value_or("(none)");
}

TEST(FilmToolsTest, ReadsTheProbeAnswer) {
  // The probe values stand in the order frame rate, length, width, height, sound.
  struct Case {
    const char* json;
    FilmProbe probe;  // when error is empty
    std::string_view error;
  };
  // The average rate wins over r_frame_rate, and 30 stands in when neither can be read. A missing
  // or unusable duration gives length 0, even the bare number 3, since the duration is expected as
  // text. An unusable height becomes 0 and keeps the film, while a width that is no whole number
  // rules the stream out. A side may be 8192 but not 8193.
  const std::vector<Case> cases{
      {R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"25/1",
          "r_frame_rate":"50/1"}],"format":{"duration":"12.5"}})",
       {25, 12.5, 1920, 1080, false},
       ""},
      // sound first, then the picture; 0/0 falls through to r_frame_rate
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":640,"height":360,
          "avg_frame_rate":"0/0","r_frame_rate":"24/1"}]})",
       {24, 0, 640, 360, true},
       ""},
      // both rates 0/0, a duration that is no number, no height
      {R"({"streams":[{"codec_type":"video","width":64,"avg_frame_rate":"0/0","r_frame_rate":"0/0"}],
          "format":{"duration":"N/A"}})",
       {30, 0, 64, 0, false},
       ""},
      // a picture stream without a whole-number width is passed over
      {R"({"streams":[{"codec_type":"video","width":"640"},{"codec_type":"video","width":64.5},
          {"codec_type":"video","width":32,"height":-4}],"format":{"duration":3}})",
       {30, 0, 32, 0, false},
       ""},
      {R"({"streams":[{"codec_type":"video","height":360}]})", {}, no_picture_text},
      {R"({"streams":[{"codec_type":"audio"}]})", {}, no_picture_text},
      {R"({"streams":{}})", {}, no_picture_text},
      {R"({})", {}, unreadable_film_text},  // what ffprobe writes when it opened nothing
      {R"({"format":{}})", {}, no_picture_text},
      {R"([1,2])", {}, no_picture_text},
      {"", {}, unreadable_film_text},
      {"not json", {}, unreadable_film_text},
      {R"({"streams":[{"codec_type":"video","width":8193,"height":10}]})", {}, no_picture_text},
      {R"({"streams":[{"codec_type":"video","width":100,"height":8193}]})", {}, no_picture_text},
      {R"({"streams":[{"codec_type":"video","width":8192,"height":8192}]})", {30, 0, 8192, 8192, false}, ""},
      {R"({"streams":[{"codec_type":"video","width":100000,"height":1}]})", {}, no_picture_text},
  };
  for (const auto& c : cases) {
    const auto probe = film::read_probe(c.json);
    if (c.error.empty()) {
      // The text after << is evaluated only when the assertion fails, so error() is not asked of a
      // probe that succeeded.
      ASSERT_TRUE(probe.has_value()) << c.json << " gave " << probe.error();
      EXPECT_DOUBLE_EQ(probe->frame_rate, c.probe.frame_rate) << c.json;
      EXPECT_DOUBLE_EQ(probe->length, c.probe.length) << c.json;
      EXPECT_EQ(probe->width, c.probe.width) << c.json;
      EXPECT_EQ(probe->height, c.probe.height) << c.json;
      EXPECT_EQ(probe->has_sound, c.probe.has_sound) << c.json;
    } else {
      ASSERT_FALSE(probe.has_value()) << c.json;
      EXPECT_EQ(probe.error(), c.error) << c.json;
    }
  }
}

TEST(FilmToolsTest, OutputSizeIsEvenAtMost1920WideAndNeverBelow2) {
  struct Case {
    std::uint32_t width, height;
    std::optional<OutputSize> size;
  };
  // The width is settled first, then the height follows in proportion, both rounded down to even.
  // 1279x720 gives 1278, then 720 * 1278 / 1279 = 719.4, so 718. A zero side counts as 1: 0x7
  // becomes 2 wide and 7 * 2 = 14 high. When the height passes 8192 it is set to that and the
  // width shrinks instead: 1000 * 8192 / 8193 = 999.9, so 998. For 1x5000 that leaves 1.6, below
  // 2, so there is no size.
  const std::vector<Case> cases{
      {1920, 1080, OutputSize{1920, 1080}},
      {3840, 2160, OutputSize{1920, 1080}},
      {1279, 720, OutputSize{1278, 718}},
      {100, 5000, OutputSize{100, 5000}},
      {0, 7, OutputSize{2, 14}},
      {0, 0, OutputSize{2, 2}},
      {1, 1, OutputSize{2, 2}},
      {65, 49, OutputSize{64, 48}},
      {1920, 1, OutputSize{1920, 2}},
      // no side beyond what the encoders take: a tall picture is narrowed,
      // or refused when it would be narrower than 2
      {1, 4096, OutputSize{2, 8192}},
      {3, 8192, OutputSize{2, 5460}},
      {1000, 8192, OutputSize{1000, 8192}},
      {1920, 8192, OutputSize{1920, 8192}},
      {1000, 8193, OutputSize{998, 8192}},
      {1, 8192, std::nullopt},
      {1, 5000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(film::output_size({.width = c.width, .height = c.height}), c.size) << c.width << "x" << c.height;
}

TEST(FilmToolsTest, PictureFilterCapsAt60FramesAboveSixtyAndAHalf) {
  // Index 3 is the filter text, after "-map", "0:v:0" and "-vf". Adding an argument before it
  // moves the index.
  EXPECT_EQ(film::picture_arguments({1920, 1080}, 25)[3], "scale=1920:1080");
  EXPECT_EQ(film::picture_arguments({1920, 1080}, 60.5)[3], "scale=1920:1080");
  EXPECT_EQ(film::picture_arguments({1920, 1080}, 60.6)[3], "scale=1920:1080,fps=60");
  EXPECT_EQ(film::picture_arguments({1920, 1080}, 120)[3], "scale=1920:1080,fps=60");
  EXPECT_EQ(film::start_position(0), "0.000");
  // Positions are written in seconds with three decimals, rounded and not cut: 12.3456 becomes
  // 12.346.
  EXPECT_EQ(film::start_position(12.3456), "12.346");
  EXPECT_EQ(film::start_position(83.5), "83.500");
}

TEST(FilmToolsTest, ToolsBesideTheProgramComeFirst) {
  const fs::path folder = fs::path(::testing::TempDir()) / "kest-tools-beside";
  // Leftovers of an earlier run must go first, because create_symlink throws when the name is
  // already there.
  fs::remove_all(folder);
  fs::create_directories(folder / "ffprobe");  // a folder is not a program
  std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n";
  // The link leads to a real program, so being refused comes from being a link and not from a
  // missing target.
  fs::create_symlink("/bin/true", folder / "linked");

  EXPECT_EQ(film::tool_command("ffmpeg", folder).program, (folder / "ffmpeg").string());
  // The bare name leaves the search to PATH, which is how the tests below put their fake tools in
  // place.
  EXPECT_EQ(film::tool_command("ffprobe", folder).program, "ffprobe");
  EXPECT_EQ(film::tool_command("linked", folder).program, "linked");  // a symbolic link is not taken
  EXPECT_EQ(film::tool_command("ffmpeg", std::nullopt).program, "ffmpeg");
  EXPECT_EQ(film::tool_command("ffmpeg", folder).output, ProcessCommand::Output::Discard);
  fs::remove_all(folder);
}

// Puts the fake tools first on PATH under their real names.
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = fs::path(::testing::TempDir()) / ("kest-fake-tools-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "bin");
    fs::create_symlink(fs::path(KEST_FAKE_TOOLS_DIR) / "fake_ffmpeg", folder_ / "bin" / "ffmpeg");
    fs::create_symlink(fs::path(KEST_FAKE_TOOLS_DIR) / "fake_ffprobe", folder_ / "bin" / "ffprobe");
    // The old value is copied into a string before PATH is replaced, since the pointer from getenv
    // may not outlive the setenv. An unset PATH is kept as empty text.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((folder_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("KEST_FAKE_TOOL_LOG", (folder_ / "log").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Single tests set these and may stop early on a failed ASSERT, so they are cleared here,
    // where they cannot leak into the next test. Unsetting a name that was not set does no harm.
    for (const char* name :
         {"KEST_FAKE_TOOL_LOG", "KEST_FAKE_PROBE_ANSWER", "KEST_FAKE_FFMPEG_OUTPUT", "KEST_FAKE_FFMPEG_VERSION_EXIT",
          "KEST_FAKE_FFPROBE_VERSION_EXIT", "KEST_FAKE_VERSION_HANG"})
      ::unsetenv(name);
    fs::remove_all(folder_);
  }

  // The log holds each argument followed by a zero byte, which no argument can contain, so spaces,
  // quotes and bytes that are no UTF-8 come back exactly. The suffix names the log: "ffprobe",
  // "ffmpeg-v" for pictures or "ffmpeg-a" for sound. A missing log gives an empty list.
  std::vector<std::string> recorded(const std::string& tool) {
    std::ifstream file(folder_ / ("log." + tool), std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being read as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string arg;
    for (char c : bytes) {
      if (c == '\0') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    return args;
  }

  void answer_probe(const std::string& json) {
    // The temporary stream closes at the end of this statement, so the answer is written out
    // before a tool can read it.
    std::ofstream(folder_ / "answer") << json;
    ::setenv("KEST_FAKE_PROBE_ANSWER", (folder_ / "answer").c_str(), 1);
  }

  fs::path folder_;
  std::string old_path_;
};

TEST_F(FakeToolsTest, ProbeAndDecodersGetExactlyTheirArgumentsWithTheFileAsAnAbsoluteFileInput) {
  answer_probe(R"({"streams":[{"codec_type":"video","width":64,"height":48}]})");
  const fs::path cwd = fs::current_path();
  // These are container formats only. Playlist formats are left out, so a list that names other
  // files is not opened as a film.
  const std::string formats = "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf";
  // Spaces, quotes, a leading "-", bytes that are no UTF-8, and a relative path.
  const std::vector<std::string> names{"my film.mp4", "it's \"here\".mkv", "-i.mp4", "caf\xe9\xff.webm"};
  for (const auto& name : names) {
    ASSERT_TRUE(film::probe(name).has_value()) << name;
    // The "file:" prefix and the absolute path keep a name such as "-i.mp4" from being taken for
    // an option, and a colon in a name from being taken for a protocol.
    const std::string input = "file:" + (cwd / name).string();
    EXPECT_EQ(recorded("ffprobe"),
              (std::vector<std::string>{"-v", "error", "-show_entries",
                                        "stream=codec_type,width,height,avg_frame_rate,r_frame_rate", "-show_entries",
                                        "format=duration", "-of", "json", "-protocol_whitelist", "file",
                                        "-format_whitelist", formats, input}))
        << name;

    auto picture = film::spawn_decoder(name, 83.5, film::picture_arguments({64, 48}, 120));
    ASSERT_TRUE(picture.has_value()) << name;
    // The decoder is another process that writes its own log. Reading before it ends could find
    // the log incomplete or still that of the previous name.
    picture->process.wait();
    // Order matters to ffmpeg: options apply to the file that follows them, so the start position,
    // "-re" and both whitelists must stand before "-i".
    EXPECT_EQ(recorded("ffmpeg-v"),
              (std::vector<std::string>{"-nostdin", "-v", "error", "-ss", "83.500", "-re", "-protocol_whitelist",
                                        "file", "-format_whitelist", formats, "-i", input, "-map", "0:v:0", "-vf", "scale=64:48,fps=60", "-pix_fmt",
                                        "yuv420p", "-f", "rawvideo", "-"}))
        << name;

    auto sound = film::spawn_decoder(name, 0, film::sound_arguments());
    ASSERT_TRUE(sound.has_value()) << name;
    sound->process.wait();
    EXPECT_EQ(recorded("ffmpeg-a"),
              (std::vector<std::string>{"-nostdin", "-v", "error", "-ss", "0.000", "-re", "-protocol_whitelist", "file",
                                        "-format_whitelist", formats, "-i", input, "-map", "0:a:0", "-ac", "2", "-ar", "48000", "-f", "s16le", "-"}))
        << name;
  }
}

TEST_F(FakeToolsTest, ProbeReadsOnlyTheOutputOfFfprobe) {
  answer_probe(R"({"streams":[{"codec_type":"video","width":1279,"height":720,"avg_frame_rate":"50/1"},
                  {"codec_type":"audio"}],"format":{"duration":"83.25"}})");
  const auto probe = film::probe("clip.mp4");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  // The probe reports the source size as it is, odd width included. Rounding to even belongs to
  // output_size.
  EXPECT_EQ(probe->width, 1279u);
  EXPECT_EQ(probe->height, 720u);
  EXPECT_DOUBLE_EQ(probe->frame_rate, 50);
  EXPECT_DOUBLE_EQ(probe->length, 83.25);
  EXPECT_TRUE(probe->has_sound);

  ::unsetenv("KEST_FAKE_PROBE_ANSWER");  // no output at all
  EXPECT_EQ(film::probe("clip.mp4").error(), unreadable_film_text);
}

TEST_F(FakeToolsTest, PlayerIsPresentOnlyWhenBothToolsAnswerTheVersionQuestion) {
  EXPECT_TRUE(film::player_present());

  ::setenv("KEST_FAKE_FFMPEG_VERSION_EXIT", "1", 1);
  // One tool fails at a time while the other still answers, which shows that each of them counts
  // by itself.
  EXPECT_FALSE(film::player_present());
  ::unsetenv("KEST_FAKE_FFMPEG_VERSION_EXIT");

  ::setenv("KEST_FAKE_FFPROBE_VERSION_EXIT", "3", 1);
  EXPECT_FALSE(film::player_present());
  ::unsetenv("KEST_FAKE_FFPROBE_VERSION_EXIT");

  // Removing the link is not enough: PATH must also lose the system folders, or an installed
  // ffprobe would be found instead.
  fs::remove(folder_ / "bin" / "ffprobe");
  ::setenv("PATH", (folder_ / "bin").c_str(), 1);  // ffmpeg present, ffprobe nowhere
  EXPECT_FALSE(film::player_present());
}

TEST_F(FakeToolsTest, AVersionCheckThatHangsGivesUpAfterItsLimitAndLeavesNoProcess) {
  ::setenv("KEST_FAKE_VERSION_HANG", "ffprobe", 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(film::player_present());
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the check really waited for the hung tool and did not fail early
  // for another reason. The five seconds above the limit leave room for a slow machine.
  EXPECT_GE(took, film::version_limit);
  EXPECT_LT(took, film::version_limit + std::chrono::seconds(5));
  // The hung ffprobe must be gone by the time player_present returns, so there is no waiting here.
  EXPECT_TRUE(testing::child_processes().empty());
}

TEST_F(FakeToolsTest, MissingToolsGiveTheMissingPlayerText) {
  ::setenv("PATH", (folder_ / "nothing").c_str(), 1);
  EXPECT_FALSE(film::player_present());
  // A tool that cannot be started has its own text, apart from the unreadable film one, so the
  // user is not told to blame the file.
  EXPECT_EQ(film::probe("clip.mp4").error(), missing_player_text);
  // The decoder reports the missing tool from the spawn itself, so the caller need not work it out
  // from empty output.
  EXPECT_EQ(film::spawn_decoder("clip.mp4", 0, film::sound_arguments()).error(), missing_player_text);
}

}  // namespace
}  // namespace kest::call
