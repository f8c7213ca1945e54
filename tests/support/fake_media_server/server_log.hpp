#pragma once
// The fake media server's log: what it refused or dropped, on stderr (so a
// failing test shows it) and kept for tests that check it was noticed.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kest::test::media {

void server_log_line(std::string_view line);
std::vector<std::string> server_log_lines();

template <typename... Args>
void server_log(fmt::format_string<Args...> format, Args&&... args) {
  server_log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kest::test::media
