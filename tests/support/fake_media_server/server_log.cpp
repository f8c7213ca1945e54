/*
 * Prints each line to stderr and keeps the first 10000; later ones are printed only. The mutex
 * guards the kept list, and readers get a copy of it.
 */
#include "fake_media_server/server_log.hpp"

#include <cstdio>
#include <mutex>

namespace kest::test::media {

namespace {
std::mutex lock;
std::vector<std::string> lines;  // under lock; bounded
constexpr std::size_t max_lines = 10000;
}  // namespace

void server_log_line(std::string_view line) {
  std::fprintf(stderr, "fake_media_server: %.*s\n", static_cast<int>(line.size()), line.data());
  std::lock_guard guard(lock);
  if (lines.size() < max_lines) lines.emplace_back(line);
}

std::vector<std::string> server_log_lines() {
  std::lock_guard guard(lock);
  return lines;
}

}  // namespace kest::test::media
