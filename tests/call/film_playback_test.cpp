// Films played by the real ffprobe and ffmpeg into recording sinks: opening,
// playback, pause, seek, the end of a film, a decoder dying, and files that
// are no films. No process or descriptor may be left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "call/clips.hpp"
#include "call/media/film.hpp"
#include "call/media/film_tools.hpp"
#include "call/process_watch.hpp"
#include "call/recording_media_host.hpp"

namespace kest::call {
namespace {

using testing::ClipSpec;
using testing::eventually;

class FilmPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptors_ = testing::open_descriptors(); }
  // Every test ends with its films released: no decoder may still run, and
  // the reader threads close their pipes once they see the end.
  void TearDown() override {
    EXPECT_TRUE(testing::child_processes().empty());
    EXPECT_TRUE(eventually([&] { return testing::open_descriptors() <= descriptors_; }))
        << testing::open_descriptors() << " descriptors open, " << descriptors_ << " before";
  }

  std::shared_ptr<Film> open(const std::filesystem::path& path) {
    auto film = Film::open(host_, path);
    EXPECT_TRUE(film.has_value()) << path << ": " << (film ? "" : film.error());
    return film ? *film : nullptr;
  }

  testing::ClipFolder clips_;
  std::shared_ptr<testing::RecordingMediaHost> host_ = std::make_shared<testing::RecordingMediaHost>();
  int descriptors_ = 0;
};

TEST_F(FilmPlaybackTest, OpensClipsWithTheirFactsAndSources) {
  struct Case {
    std::string name;
    ClipSpec spec;
    std::uint32_t width, height;  // output size
  };
  const std::vector<Case> cases{
      {"holiday.mkv", {}, 64, 48},
      {"odd size.mkv", {.width = 65, .height = 49, .sound = false}, 64, 48},
      {"fast.mkv", {.rate = "120", .seconds = 1}, 64, 48},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testing::make_clip(clips_ / c.name, c.spec)) << c.name;
    auto film = open(clips_ / c.name);
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->title(), std::filesystem::path(c.name).stem().string());
    EXPECT_EQ(film->source_width(), static_cast<std::uint32_t>(c.spec.width));
    EXPECT_EQ(film->source_height(), static_cast<std::uint32_t>(c.spec.height));
    EXPECT_EQ(film->width(), c.width);
    EXPECT_EQ(film->height(), c.height);
    EXPECT_EQ(film->has_sound(), c.spec.sound);
    EXPECT_NEAR(film->length(), c.spec.seconds, 0.05);
    EXPECT_DOUBLE_EQ(film->frame_rate(), std::stod(c.spec.rate));
    EXPECT_FALSE(film->playing());
    EXPECT_DOUBLE_EQ(film->position(), 0);
  }
  // Each film asked for a screencast source at its output size, a 48 kHz
  // stereo source with a 100 ms queue, and a mixer source it gave back.
  ASSERT_EQ(host_->video_requests.size(), cases.size());
  EXPECT_EQ(host_->video_requests[1].width, 64u);
  EXPECT_TRUE(host_->video_requests[1].screencast);
  EXPECT_EQ(host_->audio_requests[0], (std::array<std::uint32_t, 3>{48000, 2, 100}));
  EXPECT_TRUE(host_->mixer_sources.empty());
  EXPECT_EQ(host_->removed_ssrcs.size(), cases.size());
}

TEST_F(FilmPlaybackTest, PlaysPictureAndSoundToTheEndAndAgainFromTheStart) {
  ASSERT_TRUE(testing::make_clip(clips_ / "clip.mkv", {.seconds = 2}));
  auto film = open(clips_ / "clip.mkv");
  ASSERT_NE(film, nullptr);
  ASSERT_TRUE(film->play().has_value());
  EXPECT_TRUE(film->playing());
  EXPECT_TRUE(eventually([&] {
    const auto names = testing::thread_names();
    return std::count(names.begin(), names.end(), "kest-film-pictu") == 1 &&
           std::count(names.begin(), names.end(), "kest-film-sound") == 1;
  }));

  ASSERT_TRUE(host_->video->wait_for_frames(5));
  ASSERT_TRUE(host_->sound->wait_for_blocks(5));
  ASSERT_TRUE(eventually([&] { return film->ended(); }));
  EXPECT_FALSE(film->playing());
  EXPECT_DOUBLE_EQ(film->position(), film->length());
  // Both decoders are reaped once their output ends, not left as zombies
  // until the film is paused or left.
  EXPECT_TRUE(eventually([] { return testing::child_processes().empty(); }));

  const auto frames = host_->video->frames();
  EXPECT_NEAR(static_cast<double>(frames.size()), 50, 2);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 48u);
  }
  // The clip's colour, through I420 and back (red 0x20, green 0x60, blue 0xC0).
  const auto centre = frames.back().picture->at(32, 24);
  EXPECT_NEAR(centre.red, 0x20, 6);
  EXPECT_NEAR(centre.green, 0x60, 6);
  EXPECT_NEAR(centre.blue, 0xC0, 6);
  EXPECT_GT(frames.back().timestamp_us, frames.front().timestamp_us);

  for (const auto& block : host_->sound->blocks()) {
    EXPECT_EQ(block.sample_rate, 48000u);
    EXPECT_EQ(block.channels, 2u);
    EXPECT_EQ(block.samples_per_channel, 480u);
    EXPECT_EQ(block.samples, 960u);
  }
  const auto shown = host_->preview->shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().max_width, 1280u);
  EXPECT_FALSE(shown.front().mirror);

  // Play after the end starts again from 0.
  const std::size_t before = host_->video->count();
  ASSERT_TRUE(film->play().has_value());
  EXPECT_FALSE(film->ended());
  EXPECT_LT(film->position(), 1.5);
  EXPECT_TRUE(host_->video->wait_for_frames(before + 5));
  film->stop_decoders();
}

TEST_F(FilmPlaybackTest, PauseKeepsThePositionAndSeekMovesIt) {
  ASSERT_TRUE(testing::make_clip(clips_ / "clip.mkv", {.seconds = 4}));
  auto film = open(clips_ / "clip.mkv");
  ASSERT_NE(film, nullptr);
  film->stop_decoders();  // not playing: nothing changes
  EXPECT_DOUBLE_EQ(film->position(), 0);
  EXPECT_EQ(host_->sound->clears(), 0);

  ASSERT_TRUE(film->play().has_value());
  ASSERT_TRUE(host_->video->wait_for_frames(10));
  film->stop_decoders();
  const double paused = film->position();
  EXPECT_GT(paused, 0.2);
  EXPECT_TRUE(testing::child_processes().empty());
  EXPECT_EQ(host_->sound->clears(), 1);
  EXPECT_FALSE(film->playing());
  EXPECT_DOUBLE_EQ(film->position(), paused);  // the clock stands still

  // Seeking while paused moves the position without starting.
  ASSERT_TRUE(film->seek(-3).has_value());
  EXPECT_DOUBLE_EQ(film->position(), 0);
  ASSERT_TRUE(film->seek(99).has_value());
  EXPECT_DOUBLE_EQ(film->position(), film->length());
  EXPECT_FALSE(film->playing());
  EXPECT_TRUE(testing::child_processes().empty());

  // Seeking while playing restarts there: from 3.5 s of 4 only about half a
  // second of pictures remains.
  ASSERT_TRUE(film->seek(0).has_value());
  ASSERT_TRUE(film->play().has_value());
  ASSERT_TRUE(film->seek(3.5).has_value());
  EXPECT_TRUE(film->playing());
  EXPECT_GE(film->position(), 3.5);
  const std::size_t at_seek = host_->video->count();
  ASSERT_TRUE(eventually([&] { return film->ended(); }));
  EXPECT_LE(host_->video->count() - at_seek, 16u);
}

TEST_F(FilmPlaybackTest, AFilmWithoutSoundStartsOnlyThePictureDecoder) {
  ASSERT_TRUE(testing::make_clip(clips_ / "silent.mkv", {.sound = false}));
  auto film = open(clips_ / "silent.mkv");
  ASSERT_NE(film, nullptr);
  ASSERT_TRUE(film->play().has_value());
  EXPECT_EQ(testing::child_processes().size(), 1u);
  ASSERT_TRUE(host_->video->wait_for_frames(3));
  EXPECT_TRUE(host_->sound->blocks().empty());
  film.reset();  // releasing a playing film ends its decoder
}

TEST_F(FilmPlaybackTest, ADecoderDyingMidFilmEndsTheFilm) {
  ASSERT_TRUE(testing::make_clip(clips_ / "clip.mkv", {.seconds = 10}));
  auto film = open(clips_ / "clip.mkv");
  ASSERT_NE(film, nullptr);
  ASSERT_TRUE(film->play().has_value());
  ASSERT_TRUE(host_->video->wait_for_frames(3));
  for (pid_t child : testing::child_processes()) ::kill(child, SIGKILL);
  EXPECT_TRUE(eventually([&] { return film->ended(); }));
  EXPECT_FALSE(film->playing());
  film->stop_decoders();
}

TEST_F(FilmPlaybackTest, AwkwardPathsPlay) {
  ASSERT_TRUE(testing::make_clip(clips_ / "clip.mkv", {.seconds = 1, .sound = false}));
  for (const std::string name : {"my holiday film.mkv", "it's \"here\".mkv", "-i.mkv", "caf\xe9\xff.mkv"}) {
    std::filesystem::copy_file(clips_ / "clip.mkv", clips_ / name);
    auto film = open(clips_ / name);
    ASSERT_NE(film, nullptr) << name;
    const std::size_t before = host_->video->count();
    ASSERT_TRUE(film->play().has_value());
    EXPECT_TRUE(host_->video->wait_for_frames(before + 1)) << name;
  }
  // A relative path that starts with "-" is still a file.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(clips_.path());
  auto film = Film::open(host_, "-i.mkv");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(film.has_value());
  EXPECT_EQ((*film)->title(), "-i");
  EXPECT_EQ(film::title_of(clips_ / "caf\xe9\xff.mkv"), "caf\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(FilmPlaybackTest, FilesThatAreNoFilmsGiveTheTextsForTheUser) {
  std::ofstream(clips_ / "notes.mkv") << "this is no video\n";
  std::ofstream(clips_ / "list.m3u8") << "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n";
  std::ofstream(clips_ / "concat.txt") << "ffconcat version 1.0\nfile '" << (clips_ / "notes.mkv").string() << "'\n";
  {
    std::ofstream wide(clips_ / "wide.pgm", std::ios::binary);
    wide << "P5\n100000 1\n255\n" << std::string(100000, '\x80');
  }
  ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", (clips_ / "tone.wav").string()}));
  ASSERT_TRUE(testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", (clips_ / "tone.mka").string()}));
  // A picture so narrow and tall that no encoder takes it even scaled down.
  ASSERT_TRUE(testing::make_clip(clips_ / "needle.mkv", {.width = 1, .height = 8192, .seconds = 1, .sound = false}));

  struct Case {
    std::string name;
    std::string_view error;
  };
  const std::vector<Case> cases{
      {"notes.mkv", unreadable_film_text},  {"list.m3u8", unreadable_film_text},
      {"concat.txt", unreadable_film_text}, {"wide.pgm", unreadable_film_text},
      {"tone.wav", unreadable_film_text},   {"missing.mkv", unreadable_film_text},
      {"tone.mka", no_picture_text},        {"needle.mkv", no_picture_text},
  };
  for (const auto& c : cases) {
    auto film = Film::open(host_, clips_ / c.name);
    ASSERT_FALSE(film.has_value()) << c.name;
    EXPECT_EQ(film.error(), c.error) << c.name;
  }
  EXPECT_TRUE(host_->video_requests.empty());  // nothing of a film was made
}

TEST_F(FilmPlaybackTest, ListsThatNameAnotherLocalFileAreRefusedByProbeAndDecoder) {
  ASSERT_TRUE(testing::make_clip(clips_ / "secret.mkv", {.seconds = 1, .sound = false}));
  const std::string secret = (clips_ / "secret.mkv").string();
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret + "\n#EXT-X-ENDLIST\n";
  std::ofstream(clips_ / "list.m3u8") << hls;
  std::ofstream(clips_ / "playlist.mp4") << hls;  // the name says film, the content is a list
  std::ofstream(clips_ / "list.ffconcat") << "ffconcat version 1.0\nfile '" << secret << "'\n";
  ASSERT_TRUE(open(clips_ / "secret.mkv"));  // the file itself is a film
  for (const char* name : {"list.m3u8", "playlist.mp4", "list.ffconcat"}) {
    auto film = Film::open(host_, clips_ / name);
    ASSERT_FALSE(film.has_value()) << name;
    EXPECT_EQ(film.error(), unreadable_film_text) << name;
    // A list put in place after the probe gets nothing decoded either.
    auto decoder = film::spawn_decoder(clips_ / name, 0, film::picture_arguments({64, 48}, 25));
    ASSERT_TRUE(decoder.has_value()) << name;
    EXPECT_EQ(read_to_end(decoder->output.get()), "") << name;
  }
}

TEST_F(FilmPlaybackTest, AProbeThatNeverEndsGivesUpAtItsBoundAndLeavesNoProcess) {
  // A named pipe nobody writes keeps ffprobe waiting, as a hung mount would.
  const auto pipe = clips_ / "pipe.mkv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto film = Film::open(host_, pipe);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(film.has_value());
  EXPECT_EQ(film.error(), unreadable_film_text);
  EXPECT_GE(took, film::probe_limit);
  EXPECT_LT(took, film::probe_limit + std::chrono::seconds(5));
}

}  // namespace
}  // namespace kest::call
