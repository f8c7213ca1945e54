/*
 * Checks the table of files built into the application: which paths it holds, how they are looked
 * up, and whether the icons, pictures and fonts can be used by Qt. `list` finds paths by prefix,
 * `get` returns the bytes of one path, and `load` wraps the same lookup in a result that can also
 * carry an error. Several tests compare data pointers rather than contents, to show that two
 * lookups give the same stored bytes.
 */
#include "app/ui/assets.hpp"

#include <algorithm>

#include <QFontDatabase>
#include <QImage>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace kest::assets {
namespace {

// Copies the listed paths into plain strings, in the order `list` gives them, so that order can be
// compared as well.
std::vector<std::string> paths(std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& path : Assets::list(prefix)) out.push_back(*path);
  return out;
}

// Wraps the bytes without copying them, so the result must not outlive the data it points to. Here
// that is the asset's own data.
QByteArray qbytes(Bytes bytes) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Ninety names, without folder or extension. Together with two pictures and seven fonts they make
// up the 99 files the table test counts, so a new icon has to be added here and the count raised.
// The order is that of the bare names, which differs from path order where one name extends
// another, as with "mic" and "mic-off".
const std::vector<std::string> icon_names = {"about",
                                             "account",
                                             "admin",
                                             "all",
                                             "attach",
                                             "back",
                                             "background",
                                             "calendar",
                                             "camera-flip",
                                             "captions",
                                             "cards",
                                             "chat",
                                             "chevron-down",
                                             "chevron-right",
                                             "chevron-up",
                                             "clock",
                                             "close",
                                             "copy",
                                             "crown",
                                             "delete",
                                             "done",
                                             "download",
                                             "edit",
                                             "eraser",
                                             "film",
                                             "fullscreen",
                                             "fullscreen-exit",
                                             "gallery",
                                             "gauge",
                                             "hand",
                                             "home",
                                             "info",
                                             "key",
                                             "keyboard",
                                             "leave",
                                             "link",
                                             "list",
                                             "loading",
                                             "lock",
                                             "mail",
                                             "menu",
                                             "mic",
                                             "mic-off",
                                             "more",
                                             "next",
                                             "open",
                                             "pause",
                                             "pen",
                                             "people",
                                             "pin",
                                             "pip",
                                             "play",
                                             "plus",
                                             "poll",
                                             "record",
                                             "refresh",
                                             "repeat",
                                             "rooms",
                                             "search",
                                             "security",
                                             "send",
                                             "settings",
                                             "shapes",
                                             "share",
                                             "share-stop",
                                             "shield",
                                             "sign-out",
                                             "signal",
                                             "smile",
                                             "sort",
                                             "speaker",
                                             "spotlight",
                                             "star",
                                             "stats",
                                             "stop",
                                             "text",
                                             "tick",
                                             "undo",
                                             "unlock",
                                             "upload",
                                             "user-plus",
                                             "video",
                                             "video-off",
                                             "volume",
                                             "volume-off",
                                             "whiteboard",
                                             "window-close",
                                             "window-maximize",
                                             "window-minimize",
                                             "window-restore"};

// An empty prefix matches every path, so this looks at the whole table.
TEST(Assets, TableHoldsTheNinetyNineFilesSortedByPath) {
  const auto all = paths("");
  ASSERT_EQ(all.size(), 99u);
  // Looks for a neighbour pair whose left side is greater than or equal to the right. Finding none
  // proves the order and also that no path appears twice, since equal neighbours would count as a
  // hit.
  EXPECT_TRUE(std::ranges::adjacent_find(all, std::greater_equal<>{}) == all.end()) << "not strictly ascending";
  // A hyphenated name sorts before its stem: '-' comes before '.'.
  const auto exit = std::ranges::find(all, "icons/fullscreen-exit.svg");
  const auto stem = std::ranges::find(all, "icons/fullscreen.svg");
  // Compares positions in the list: "icons/fullscreen-exit.svg" has to stand before
  // "icons/fullscreen.svg".
  EXPECT_LT(exit, stem);
}

// The prefix is compared byte by byte and need not end at a folder: "icons" gives the same list as
// "icons/" because no other path starts with those letters. A backslash is not turned into a slash
// here, unlike in `get`, so "icons\" finds nothing.
TEST(Assets, ListsByPlainBytePrefix) {
  std::vector<std::string> expected_icons;
  for (const auto& name : icon_names) expected_icons.push_back("icons/" + name + ".svg");
  // Adding ".svg" changes the order, because the dot then takes part in the comparison:
  // "mic-off.svg" sorts before "mic.svg" although "mic" comes first in the list of names.
  std::ranges::sort(expected_icons);
  EXPECT_EQ(paths("icons/"), expected_icons);
  EXPECT_EQ(paths("icons"), expected_icons);
  EXPECT_EQ(paths("img/"), (std::vector<std::string>{"img/icon-512.png", "img/logo.svg"}));
  EXPECT_TRUE(paths("icons\\").empty());
  EXPECT_EQ(paths("fonts/").size(), 7u);
}

// A backslash in the asked path finds the file stored under a slash. Nothing else is adjusted: a
// capital letter, a doubled slash or a trailing space each make the lookup fail.
TEST(Assets, GetReadsBackslashesAsSlashesAndIsCaseSensitive) {
  const auto slash = Assets::get("icons/settings.svg");
  const auto backslash = Assets::get("icons\\settings.svg");
  // Both results are dereferenced below, so a failed lookup has to end the test here.
  ASSERT_TRUE(slash && backslash);
  // Equal pointers mean that both spellings reach the same stored bytes, not two copies with the
  // same content.
  EXPECT_EQ(slash->data(), backslash->data());
  EXPECT_EQ(slash->size(), backslash->size());
  EXPECT_FALSE(Assets::get("Icons/settings.svg"));
  EXPECT_FALSE(Assets::get("icons//settings.svg"));
  EXPECT_FALSE(Assets::get("icons/settings.svg "));
}

// `load` has three outcomes, told apart by an optional inside an expected value. A known path
// gives bytes, an empty path succeeds without bytes, and an unknown path gives an error.
TEST(Assets, LoadFallsBackToTheKitSource) {
  const auto own = Assets::load("icons/close.svg");
  // Checks both layers before the double dereference below: the outer one says that the load did
  // not fail, the inner one that there are bytes.
  ASSERT_TRUE(own.has_value() && own->has_value());
  EXPECT_EQ((*own)->data(), Assets::get("icons/close.svg")->data());

  const auto empty = Assets::load("");
  // An empty path is not an error: the outer value is present and the inner one is not. Code that
  // calls `load` has to check both.
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  const auto missing = Assets::load("Icons/settings.svg");
  ASSERT_FALSE(missing.has_value());
  // The error text must contain the path as it was asked for, capital letter included, so that a
  // log shows which name was wrong.
  EXPECT_NE(missing.error().find("Icons/settings.svg"), std::string::npos);
}

// Being in the table does not mean that a file can be used, so each icon is parsed here. The path
// is printed on failure, since the loop would otherwise not show which icon is broken.
TEST(Assets, EveryIconAndPictureIsReadable) {
  for (const auto& path : paths("icons/")) {
    QSvgRenderer renderer(qbytes(*Assets::get(path)));
    EXPECT_TRUE(renderer.isValid()) << path;
  }
  EXPECT_TRUE(QSvgRenderer(qbytes(*Assets::get("img/logo.svg"))).isValid());
  const QImage icon = QImage::fromData(qbytes(*Assets::get("img/icon-512.png")));
  // Also covers a picture that cannot be decoded, because a null image has the size 0 by 0.
  EXPECT_EQ(icon.size(), QSize(512, 512));
}

// Checks the order of the faces first and then what Qt makes of them after registration.
TEST(Assets, SevenFacesRegisteredBoldFirst) {
  const auto faces = font_faces();
  ASSERT_EQ(faces.size(), 7u);
  // The first and last face are compared by pointer with the table entries, so the faces have to
  // be the stored font files themselves.
  EXPECT_EQ(faces.front().data(), Assets::get("fonts/Inter-Bold.otf")->data());
  EXPECT_EQ(faces.back().data(), Assets::get("fonts/Inter-SemiBold.otf")->data());

  // Must come before the queries below, because the font database knows application fonts only
  // once they are registered.
  register_fonts();
  ASSERT_TRUE(QFontDatabase::families().contains("Inter"));
  const QStringList styles = QFontDatabase::styles("Inter");
  // Six style names for seven faces: the semi-bold one is not looked for by name here. On failure
  // the message lists the styles Qt did find, which shows a face registered under another name.
  for (const char* style : {"Regular", "Italic", "Medium", "Bold", "Bold Italic", "Extra Bold"})
    EXPECT_TRUE(styles.contains(style)) << style << " in " << styles.join(", ").toStdString();
  EXPECT_TRUE(QFontDatabase::isSmoothlyScalable("Inter", "Bold"));
}

}  // namespace
}  // namespace kest::assets
