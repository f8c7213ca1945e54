#pragma once
// What the secrets tests plant and look for: values no other text holds by
// chance, and whole files read as they are on disk.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace kest::hardening {

// The kind of secret and 24 random hexadecimal digits.
inline std::string planted(std::string_view kind) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string text(kind);
  text += '-';
  for (int n = 0; n < 24; ++n) text += "0123456789abcdef"[random() % 16];
  return text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kest::hardening
