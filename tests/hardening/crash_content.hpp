#pragma once
// The contents the crash writer saves, one per generation, shared by the
// writer and the test that checks what a kill left: each generation's text
// can be rebuilt from the number it carries, so a torn file never matches.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/saved.hpp"

namespace kest::hardening {

// Large enough that writing one takes a while, so that kills land inside it.
inline constexpr std::size_t content_bytes = 2u << 20;

// "generation N\n" and a filler that differs from one generation to the next.
inline std::string file_content(long generation) {
  std::string text = "generation " + std::to_string(generation) + "\n";
  text.resize(content_bytes, static_cast<char>('a' + generation % 26));
  text.back() = '\n';
  return text;
}

// The generation that a file_content text names; none when the text does
// not begin with one.
inline std::optional<long> file_generation(std::string_view text) {
  constexpr std::string_view prefix = "generation ";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos || end == 0 || end > 18) return std::nullopt;
  long value = 0;
  for (const char c : text.substr(0, end)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An account store of a few sign-ins with long names (of about
// content_bytes in all: long texts keep encoding quick next to the writing),
// whose guest name carries the generation.
inline store::Saved saved_content(long generation) {
  store::Saved saved;
  const std::string tag = std::to_string(generation);
  constexpr int servers = 64;
  const std::string filler(content_bytes / servers, static_cast<char>('a' + generation % 26));
  for (int n = 0; n < servers; ++n) {
    saved.servers.push_back(store::SavedServer{.url = "https://server-" + std::to_string(n) + ".example.org",
                                               .name = "Server " + std::to_string(n) + " of " + tag,
                                               .email = "user" + std::to_string(n) + "@example.org",
                                               .display_name = "Generation " + tag + " " + filler,
                                               .jar = {}});
  }
  saved.current = saved.servers.front().url;
  saved.guest_name = "generation " + tag;
  saved.prefs.join_muted = generation % 2 == 1;
  return saved;
}

// The recordings the download writer fetches in turn, "/recordings/<n>".
inline constexpr int recording_count = 4;
inline std::string recording_path(long generation) {
  return "/recordings/" + std::to_string(generation % recording_count);
}

}  // namespace kest::hardening
