/*
 * Finds embedded files by binary search in the compiled-in table and returns views of their bytes,
 * without copying. Fonts take the same route: the table is filtered by folder, each match is
 * looked up again, and the resulting views go to Qt's font database.
 */
#include "app/ui/assets.hpp"

#include <algorithm>
#include <ranges>

#include <QByteArray>
#include <QFontDatabase>

#include "app/ui/assets_table.hpp"
#include "core/fatal.hpp"

namespace kest::assets {
namespace {

Bytes bytes_of(const detail::Entry& entry) { return {entry.begin, static_cast<std::size_t>(entry.end - entry.begin)}; }

// Qt's widget kit carries no icon files of its own that it reads by path, so its
// source knows no path: nothing for the empty one, an error for any other.
std::expected<std::optional<Bytes>, std::string> kit_load(std::string_view path) {
  if (path.empty()) return std::nullopt;
  return std::unexpected("could not find asset at path \"" + std::string(path) + "\"");
}

}  // namespace

std::optional<Bytes> Assets::get(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '\\', '/');
  const auto table = detail::table();
  // The search relies on the table's ascending byte order and lands on the first path not below
  // the key. That may be a mere neighbour: "fonts/" lands on the first font, so equality is still
  // checked.
  const auto it = std::ranges::lower_bound(table, std::string_view(key), {}, &detail::Entry::path);
  if (it == table.end() || it->path != key) return std::nullopt;
  return bytes_of(*it);
}

std::expected<std::optional<Bytes>, std::string> Assets::load(std::string_view path) {
  if (auto bytes = get(path)) return bytes;
  return kit_load(path);
}

std::vector<std::shared_ptr<const std::string>> Assets::list(std::string_view prefix) {
  std::vector<std::shared_ptr<const std::string>> paths;
  // Unlike in get, backslashes in the prefix are not converted; an empty prefix matches every
  // entry.
  for (const auto& entry : detail::table())
    if (entry.path.starts_with(prefix)) paths.push_back(std::make_shared<const std::string>(entry.path));
  return paths;
}

std::vector<Bytes> font_faces() {
  std::vector<Bytes> faces;
  for (const auto& entry : detail::table()) {
    if (!entry.path.starts_with("fonts/")) continue;
    if (auto bytes = Assets::get(entry.path)) faces.push_back(*bytes);
  }
  return faces;
}

void register_fonts() {
  for (const Bytes face : font_faces()) {
    // fromRawData wraps the bytes without copying, which holds because they live as long as the
    // process.
    const auto data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(face.data()), static_cast<qsizetype>(face.size()));
    if (QFontDatabase::addApplicationFontFromData(data) < 0)
      fatal("the bundled fonts load: the font database refused an embedded face");
  }
}

}  // namespace kest::assets
