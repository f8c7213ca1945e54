#pragma once
// The process's resident memory from /proc/self/status, and a way to start
// its peak again from the current figure, for benchmarks that report the
// memory a piece of work adds.
#include <fstream>
#include <string>

namespace kest::bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
inline long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts the peak (VmHWM) again from the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kest::bench
