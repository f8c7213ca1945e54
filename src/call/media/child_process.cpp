/*
 * Starts programs with posix_spawn, reads what they print and collects their exit codes. A
 * ChildProcess owns one pid and, for a piped command, the read end of its output, which
 * take_output hands to the caller to drain with the read functions here. Once the child has been
 * waited for, pid_ is -1; that keeps wait, wait_for and kill_and_wait from touching a pid the
 * kernel may have given to another process.
 */
#include "call/media/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace kest::call {
namespace {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// posix_spawn's attribute and file-action records, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool read_exactly(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  // One read may give less than was asked: for 10 bytes, a read of 4 leaves done at 4 and the next
  // asks for 6. An empty buffer gives true without a read.
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// Appends what one read gives; false at the end of the output or on an error.
bool read_chunk(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::string read_to_end(int fd) {
  std::string text;
  while (read_chunk(fd, text)) {
  }
  return text;
}

std::optional<std::string> read_to_end_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    // The time left is worked out anew in each round, so output that trickles in or an interrupted
    // poll can't stretch the limit. It is cut to whole milliseconds: 0.9 ms left counts as 0 and
    // gives none.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::nullopt;
    // A hang-up also makes poll return above 0, so it is read_chunk that finds the end of the
    // stream, and its false ends the loop.
    if (ready < 0 || !read_chunk(fd, text)) return text;
  }
}

std::expected<ChildProcess, int> ChildProcess::start(const ProcessCommand& command) {
  ignore_sigpipe();
  UniqueFd read_end;
  UniqueFd write_end;
  if (command.output == ProcessCommand::Output::Pipe) {
    int ends[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
    // copy of the write end would hold back the end of the stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    read_end = UniqueFd(ends[0]);
    write_end = UniqueFd(ends[1]);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (write_end) {
    // The copy made by dup2 doesn't carry close-on-exec, so it survives the exec. The child runs
    // these actions in the order added, so this must come before the close of everything above
    // standard error.
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors other threads open meanwhile without O_CLOEXEC stay here too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE has to be reset for the child by name.
  // The calling thread's signal mask is inherited too and is emptied below.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // posix_spawnp returns the error number itself instead of setting errno. On leaving, write_end
  // closes this process's copy; while that stayed open, a reader would never see the end of the
  // stream.
  if (failed != 0) return std::unexpected(failed);
  return ChildProcess(pid, std::move(read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exit_code_(other.exit_code_), output_(std::move(other.output_)) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  output_.reset();
  kill_and_wait();
}

std::optional<int> ChildProcess::reap(int status) {
  pid_ = -1;
  // WEXITSTATUS means something only after a normal exit. A child ended by a signal leaves
  // exit_code_ empty, and later waits return that stored result.
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  return exit_code_;
}

std::optional<int> ChildProcess::wait() {
  if (pid_ < 0) return exit_code_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) {
    pid_ = -1;
    return std::nullopt;
  }
  return reap(status);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit, bool& timed_out) {
  timed_out = false;
  if (pid_ < 0) return exit_code_;
  // A pidfd becomes readable when the child ends: a bounded wait without polling.
  UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (handle) {
    pollfd entry{handle.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready > 0) break;
      if (ready == 0 || (ready < 0 && errno != EINTR)) {
        timed_out = ready == 0;
        if (timed_out) return std::nullopt;
        break;
      }
    }
  }
  return wait();
}

void ChildProcess::kill_and_wait() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

}  // namespace kest::call
