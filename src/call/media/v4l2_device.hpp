#pragma once
// The device calls the V4L2 camera makes, behind one seam: the real ones go
// through libv4l2 (which also converts formats a camera lacks), tests script
// their own.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kest::call {

class V4l2Device {
 public:
  enum class Ready { Frame, Timeout, Failed };

  virtual ~V4l2Device() = default;
  // The /dev/video* nodes, in number order.
  virtual std::vector<std::string> nodes() = 0;
  // A descriptor, or -1 with errno set.
  virtual int open(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  // As ioctl(2): -1 with errno set on failure.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // MAP_FAILED on failure.
  virtual void* mmap(int fd, std::size_t length, off_t offset) = 0;
  virtual void munmap(void* address, std::size_t length) = 0;
  // Waits up to `timeout_ms` for a filled buffer.
  virtual Ready wait(int fd, int timeout_ms) = 0;
};

// The system's devices through libv4l2.
std::shared_ptr<V4l2Device> system_v4l2_device();

}  // namespace kest::call
