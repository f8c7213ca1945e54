#pragma once
// The program's own files (fonts, icons, pictures), compiled into the executable
// and read by path: "fonts/Inter-Bold.otf", "icons/" + name + ".svg", "img/logo.svg".
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kest::assets {

// File bytes inside the executable: never copied, valid for the whole process.
using Bytes = std::span<const unsigned char>;

// The application's asset source. Stateless; safe on any thread.
struct Assets {
  // The embedded file at `path` ("\" counts as "/"); exact, case-sensitive match.
  static std::optional<Bytes> get(std::string_view path);
  // What the interface reads by path: the embedded file, else the kit's own
  // source, which answers nothing for an empty path and an error otherwise.
  static std::expected<std::optional<Bytes>, std::string> load(std::string_view path);
  // Every embedded path that starts with `prefix` (plain byte comparison), in table order.
  static std::vector<std::shared_ptr<const std::string>> list(std::string_view prefix);
};

// The embedded font faces, in path order.
std::vector<Bytes> font_faces();

// Registers every embedded face with Qt's font database; stops the process
// with "the bundled fonts load" when one is refused.
void register_fonts();

}  // namespace kest::assets
