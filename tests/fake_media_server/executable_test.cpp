// The fake_media_server executable as an end-to-end test starts it: a script
// file, commands on standard input, answers on standard output.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fake_media_server/signal_client.hpp"

extern char** environ;

namespace kest::test {
namespace {

using Kind = livekit::SignalResponse::MessageCase;

// Talks to the server in lockstep over two pipes: command writes a line, then reads the reply.
// Startup lines have to be read before the first command, or each reply would be taken one line
// late. When a pipe or the start fails, line() returns an empty string, which the test's first
// assertion rejects.
class RunningServer {
 public:
  explicit RunningServer(const std::string& script) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The child drops the parent's ends; holding the write end of its own input, it would never
    // see end of file there.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const char* argv[] = {KEST_FAKE_MEDIA_SERVER, "--script", script.c_str(), nullptr};
    if (posix_spawn(&pid_, KEST_FAKE_MEDIA_SERVER, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // With this copy open, fgets would block rather than report the end when the server exits.
    close(output[1]);
    commands_ = fdopen(input[1], "w");
    answers_ = fdopen(output[0], "r");
  }
  ~RunningServer() {
    if (commands_) fclose(commands_);
    if (answers_) fclose(answers_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The next line it prints (blocking: the server answers every command).
  std::string line() {
    char buffer[4096];
    // End of output and an empty line both come back as an empty string; a line over 4095
    // characters comes in pieces.
    if (!answers_ || !fgets(buffer, sizeof(buffer), answers_)) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string command(const std::string& text) {
    fprintf(commands_, "%s\n", text.c_str());
    // A stream on a pipe is fully buffered: unflushed, the command would stay here while line()
    // waits for its reply.
    fflush(commands_);
    return line();
  }

 private:
  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
};

TEST(FakeMediaServerExecutable, RunsItsScriptThenCommandsFromStandardInput) {
  const std::string script = ::testing::TempDir() + "/fake_media_server_script";
  // The temporary stream closes at the end of this statement, so the script is written out before
  // the server starts.
  std::ofstream(script) << "# a bot waits in the room\nbot standup bob camera microphone colour=20C040 name=Bob\n";
  RunningServer server(script);
  const std::string url = server.line();
  ASSERT_TRUE(url.starts_with("url ws://127.0.0.1:")) << url;
  EXPECT_TRUE(server.line().starts_with("sid PA_"));

  const std::string token = server.command("token standup alice");
  ASSERT_TRUE(token.starts_with("token ")) << token;
  // Takes what follows the last colon: a url line ending in :7880 gives 7880.
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  SignalClient alice(port, "access_token=" + token.substr(6));
  auto join = alice.next(Kind::kJoin);
  ASSERT_TRUE(join);
  ASSERT_EQ(join->join().other_participants_size(), 1);
  EXPECT_EQ(join->join().other_participants(0).name(), "Bob");
  EXPECT_EQ(join->join().other_participants(0).tracks_size(), 2);

  EXPECT_EQ(server.command("room-metadata standup hello there"), "ok");
  auto room = alice.next(Kind::kRoomUpdate);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->room_update().room().metadata(), "hello there");
  EXPECT_EQ(server.command("leave standup alice 4"), "ok");
  auto leave = alice.next(Kind::kLeave);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->leave().reason(), 4);
  // A rejected command gets an error line and the server goes on, as the commands after it show.
  EXPECT_EQ(server.command("mute standup nobody camera on"), "error no such participant");
  EXPECT_EQ(server.command("keyframe standup bob camera"), "ok");
  EXPECT_EQ(server.command("loss 5 1"), "ok");
  EXPECT_EQ(server.command("loss 60"), "error loss <percent to subscribers> [<percent from publishers>], each 0..50");
  EXPECT_EQ(server.command("bandwidth 300"), "ok");
  EXPECT_EQ(server.command("dance standup"), "error unknown command: dance");
}

}  // namespace
}  // namespace kest::test
