#pragma once
// Outside programs run as child processes: standard input and standard error
// go to /dev/null, standard output to /dev/null or to a pipe this process
// reads, and no other descriptor of this process reaches the child. This
// process ignores SIGPIPE from the first start on, so that a reader closing
// its pipe never stops it; the child gets the default disposition back.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kest::call {

// An owned file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Reads exactly `buffer.size()` bytes; false at the end of the stream or on
// an error before that.
bool read_exactly(int fd, std::span<std::uint8_t> buffer);
// Everything until the end of the stream (what was read when an error ends it).
std::string read_to_end(int fd);
// The same, or none when the stream has not ended within `limit`.
std::optional<std::string> read_to_end_within(int fd, std::chrono::milliseconds limit);

struct ProcessCommand {
  enum class Output { Discard, Pipe };
  // A path, or a bare name looked up on PATH.
  std::string program;
  std::vector<std::string> args;
  Output output = Output::Discard;
};

class ChildProcess {
 public:
  // Fails with the errno of the start (a program that cannot be found or run
  // included).
  static std::expected<ChildProcess, int> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and waited for: none outlives its handle.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read end of the output pipe; empty after the first call, and always
  // for a command whose output is discarded.
  UniqueFd take_output() { return std::move(output_); }
  // Waits for the end: the exit code, or none when a signal ended it.
  std::optional<int> wait();
  // As wait, but gives up after `limit`; `timed_out` tells which.
  std::optional<int> wait_for(std::chrono::milliseconds limit, bool& timed_out);
  // SIGKILL, then wait; failures are ignored.
  void kill_and_wait();

 private:
  ChildProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
  std::optional<int> reap(int status);

  pid_t pid_ = -1;  // -1 once waited for
  std::optional<int> exit_code_;
  UniqueFd output_;
};

}  // namespace kest::call
