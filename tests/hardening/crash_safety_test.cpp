// Kills a writer with SIGKILL at random points of its saves and checks that
// the target then holds the last whole save or the one in progress, never a
// torn mix: the account store, a replaced file, and a streamed download,
// whose next run removes the temporary files the killed runs left.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/store_file.hpp"
#include "app/store/store_json.hpp"
#include "core/file/file.hpp"
#include "hardening/crash_content.hpp"
#include "hardening/test_folder.hpp"
#include "support/fake_kest_server.hpp"

extern char** environ;

namespace kest::hardening {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One run of the crash writer, its stdout read through a pipe. Every wait
// has a bound; the destructor kills and reaps what is still running.
class Writer {
 public:
  explicit Writer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), KEST_CRASH_WRITER);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Writer() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }

  // Reads lines until `until` holds for one or `within` runs out; false then
  // or when the writer ended first.
  bool read_until(const std::function<bool(const std::string&)>& until, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (true) {
      while (true) {
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) break;
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        take(line);
        if (until(line)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n == 0) return false;  // the writer ended
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends SIGKILL, reaps it within a bound, then reads what it had written.
  // False when it did not end in time.
  bool kill() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGKILL);
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    pid_ = 0;
    read_until([](const std::string&) { return false; }, 1s);  // to the end of the pipe
    return true;
  }

  // The last generation reported saved, and the one started after it.
  std::optional<long> last_done() const { return last_done_; }
  std::optional<long> last_started() const { return last_started_; }

 private:
  void take(const std::string& line) {
    if (line.starts_with("start ")) last_started_ = std::stol(line.substr(6));
    if (line.starts_with("done ")) last_done_ = std::stol(line.substr(5));
  }

  pid_t pid_ = 0;
  int out_ = -1;
  std::string buffer_;
  std::optional<long> last_done_;
  std::optional<long> last_started_;
};

// A kind of save. `content` names the whole text at the path (none when the
// file is missing or is no whole text of any generation); `content_of` the
// one that a generation saves.
struct Kind {
  const char* name;
  std::function<std::vector<std::string>(const fs::path& target, long first)> args;
  std::function<std::optional<long>(const std::string& text)> content;
  std::function<long(long generation)> content_of = [](long generation) { return generation; };
  // Leftovers of a save cut short (temporary files) in the folder.
  std::function<bool(const fs::path& entry, const fs::path& target)> temporary;
  // Whether a save removes the temporary files killed saves left.
  bool clears_leftovers = false;
};

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not /tmp, which may be memory, where a save is over too quickly to be cut.
    folder_ = fresh_test_folder("crash-");
    target_ = folder_ / "target";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }

  // The temporary files in the folder, each with its inode and change time,
  // so that one made again under the same name counts as new.
  std::set<std::tuple<std::string, ino_t, long long>> temporaries(const Kind& kind) const {
    std::set<std::tuple<std::string, ino_t, long long>> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      struct stat info {};
      if (!kind.temporary(entry.path(), target_) || ::stat(entry.path().c_str(), &info) != 0) continue;
      found.emplace(entry.path().string(), info.st_ino,
                    static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    }
    return found;
  }

  // The generation on disk after a kill of `writer`: its last whole save, or
  // the save it had started; none (with a failure) for anything else.
  std::optional<long> generation_after(const Kind& kind, const Writer& writer) {
    const std::optional<long> done = writer.last_done();
    const std::optional<long> started = writer.last_started();
    if (!done) {
      ADD_FAILURE() << "the writer saved nothing";
      return std::nullopt;
    }
    const std::expected<std::string, int> text = file::read_file(target_);
    if (!text) {
      ADD_FAILURE() << file::error_text(text.error());
      return std::nullopt;
    }
    const std::optional<long> found = kind.content(*text);
    if (!found) {
      ADD_FAILURE() << "torn file of " << text->size() << " bytes after generation " << *done;
      return std::nullopt;
    }
    if (*found == kind.content_of(*done)) return done;
    if (started > done && *found == kind.content_of(*started)) return started;
    ADD_FAILURE() << "found content " << *found << ", last saved " << *done << ", started " << started.value_or(-1);
    return std::nullopt;
  }

  // Runs writers, each killed at a random point of a save, and checks the
  // target after each kill against what the writer reported: at least
  // `min_rounds`, then until enough kills have cut a write short (the
  // moment a torn file could be seen), at most `max_rounds`.
  void kill_while_saving(const Kind& kind) {
    constexpr int min_rounds = 20;
    constexpr int max_rounds = 200;
    constexpr int enough_cuts = 5;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    // How long one save takes on this machine, so that the kills spread over
    // a whole save rather than over its first moments.
    std::chrono::microseconds save_time{0};
    {
      Writer writer(kind.args(target_, 0));
      ASSERT_TRUE(writer.started());
      ASSERT_TRUE(writer.read_until([](const std::string& line) { return line == "done 0"; }, 30s));
      const auto begun = Clock::now();
      ASSERT_TRUE(writer.read_until([](const std::string& line) { return line == "done 4"; }, 60s));
      save_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun) / 4;
      ASSERT_TRUE(writer.kill());
      on_disk_ = generation_after(kind, writer);
      ASSERT_TRUE(on_disk_);
    }
    RecordProperty("save_microseconds", static_cast<int>(save_time.count()));

    int cut_short = 0;  // kills that left a save's temporary file behind
    int round = 0;
    for (; round < max_rounds && (round < min_rounds || cut_short < enough_cuts); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const auto leftovers = temporaries(kind);
      Writer writer(kind.args(target_, *on_disk_ + 1));
      ASSERT_TRUE(writer.started());
      // Past the first save, whose start also pays for the process's launch.
      ASSERT_TRUE(writer.read_until([](const std::string& line) { return line.starts_with("done "); }, 30s));
      std::uniform_int_distribution<long> delay(0, save_time.count() * 3 / 2);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ASSERT_TRUE(writer.kill()) << "the writer did not end after SIGKILL";
      on_disk_ = generation_after(kind, writer);
      ASSERT_TRUE(on_disk_);
      const auto after = temporaries(kind);
      for (const auto& temporary : after) {
        if (!leftovers.contains(temporary)) {
          ++cut_short;
          break;
        }
      }
      // The writer saved at least once before its kill.
      if (kind.clears_leftovers) {
        for (const auto& leftover : leftovers)
          EXPECT_FALSE(after.contains(leftover)) << std::get<0>(leftover) << " was not removed";
      }
    }
    RecordProperty("rounds", round);
    RecordProperty("cut_short", cut_short);
    // Without kills inside a save the loop above proved nothing.
    EXPECT_GT(cut_short, 0) << "no kill landed while a temporary file was open";
  }

  fs::path folder_;
  fs::path target_;
  std::optional<long> on_disk_;
};

TEST_F(CrashSafety, TheAccountStoreIsTheOldOrTheNewFileAfterAKill) {
  const Kind kind{
      .name = "store",
      .args = [](const fs::path& target, long first) -> std::vector<std::string> {
        return {"store", target.string(), std::to_string(first)};
      },
      .content = [](const std::string& text) -> std::optional<long> {
        const std::optional<store::Saved> saved = store::decode(text);
        if (!saved) return std::nullopt;
        const std::optional<long> generation = file_generation(saved->guest_name + "\n");
        // The whole text, byte for byte, as that generation writes it.
        if (!generation || store::encode(saved_content(*generation)) != text) return std::nullopt;
        return generation;
      },
      .temporary = [](const fs::path& entry, const fs::path& target) {
        return entry == file::replacement_path(target);
      },
  };
  kill_while_saving(kind);
  // A torn file would have been moved aside by the next writer's first save.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("target.bad")) << entry.path();
}

TEST_F(CrashSafety, AReplacedFileIsTheOldOrTheNewFileAfterAKill) {
  const Kind kind{
      .name = "file",
      .args = [](const fs::path& target, long first) -> std::vector<std::string> {
        return {"file", target.string(), std::to_string(first)};
      },
      .content = [](const std::string& text) -> std::optional<long> {
        const std::optional<long> generation = file_generation(text);
        if (!generation || file_content(*generation) != text) return std::nullopt;
        return generation;
      },
      .temporary = [](const fs::path& entry, const fs::path& target) {
        return entry == file::replacement_path(target);
      },
  };
  kill_while_saving(kind);
}

TEST_F(CrashSafety, ADownloadedRecordingIsTheOldOrTheNewFileAfterAKill) {
  test::FakeKestServer server;
  for (long n = 0; n < recording_count; ++n)
    server.on("GET", recording_path(n), test::Reply::text(file_content(n), 200, "video/webm"));
  const Kind kind{
      .name = "download",
      .args = [&server](const fs::path& target, long first) -> std::vector<std::string> {
        return {"download", server.base(), target.string(), std::to_string(first)};
      },
      .content = [](const std::string& text) -> std::optional<long> {
        const std::optional<long> recording = file_generation(text);
        if (!recording || file_content(*recording) != text) return std::nullopt;
        return recording;
      },
      .content_of = [](long generation) { return generation % recording_count; },
      .temporary = [](const fs::path& entry, const fs::path& target) {
        return entry.filename().string().starts_with("." + target.filename().string() + ".part-");
      },
      .clears_leftovers = true,
  };
  kill_while_saving(kind);
}

}  // namespace
}  // namespace kest::hardening
