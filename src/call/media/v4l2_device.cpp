/*
 * Lists the camera nodes under /dev and hands the other device calls to libv4l2, except the wait,
 * which polls the descriptor directly. The class keeps no state, so descriptors and mappings stay
 * the caller's to release, through close and munmap here, because libv4l2 tracks what it opened
 * and mapped.
 */
#include "call/media/v4l2_device.hpp"

#include <fcntl.h>
#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace kest::call {
namespace {

class SystemV4l2Device final : public V4l2Device {
 public:
  std::vector<std::string> nodes() override {
    std::vector<std::pair<unsigned, std::string>> found;
    std::error_code failed;
    // With an error code passed in, a /dev that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", failed)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("video")) continue;
      unsigned number = 0;
      const char* digits = name.data() + 5;
      const auto [end, bad] = std::from_chars(digits, name.data() + name.size(), number);
      // The digits must fill the rest of the name: video10 gives 10, while video and video2x are
      // skipped.
      if (bad != std::errc{} || end != name.data() + name.size()) continue;
      found.emplace_back(number, entry.path().string());
    }
    // Sorted by number, so video2 comes before video10, which plain text order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
  }
  int open(const std::string& path) override { return v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void close(int fd) override { v4l2_close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int result;
    do {
      result = v4l2_ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
  }
  void* mmap(int fd, std::size_t length, off_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  void munmap(void* address, std::size_t length) override { v4l2_munmap(address, length); }
  Ready wait(int fd, int timeout_ms) override {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    // An interrupting signal counts as a timeout, so the wait may end early.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Ready::Timeout;
    if (ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Ready::Failed;
    return Ready::Frame;
  }
};

}  // namespace

std::shared_ptr<V4l2Device> system_v4l2_device() { return std::make_shared<SystemV4l2Device>(); }

}  // namespace kest::call
