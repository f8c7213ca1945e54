/*
 * Checks small building blocks of the user interface: the initials and colour that stand for a
 * person, the avatar built from them, the picture format taken from a file name, and text inputs.
 * The first tests call plain functions with tables of input and expected output. Those for the
 * avatar and the inputs create real widgets and read their properties back.
 */
#include <QLineEdit>

#include <gtest/gtest.h>

#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/ui_support.hpp"

namespace kest::ui {
namespace {

// Words are split at Unicode spaces too, and invisible direction marks are skipped, so a name made
// of nothing else gives "?". Upper case can be longer than the letter it came from: "ß x" gives
// "SSX". A letter outside the 16-bit range is kept whole, not cut in half.
TEST(Initials, FirstLettersOfFirstAndLastWord) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"", "?"},
      {"   ", "?"},
      {"a", "A"},
      {"ada  byron king", "AK"},
      {" x y ", "XY"},
      {QString::fromUtf8("ß x"), "SSX"},
      {QString::fromUtf8("émile zola"), QString::fromUtf8("ÉZ")},
      {"madonna", "M"},
      {QString::fromUtf8("\u3000x\u00a0y\u2029"), "XY"},
      {QString::fromUtf8("\U0001D4B6 b"), QString::fromUtf8("\U0001D4B6B")},
      {QString::fromUtf8("李 小龍"), QString::fromUtf8("李小")},
      {QString::fromUtf8("‮" "evE"), "E"},
      {QString::fromUtf8("⁧‏bob ⁩‍cy"), "BC"},
      {QString::fromUtf8("‮"), "?"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(initials(name), expected) << name.toStdString();
}

// For each byte the hash is multiplied by 31 and the byte added: "abc" goes 97, then 97 * 31 + 98
// = 3105, then 3105 * 31 + 99 = 96354. The last digit, 4, picks the colour.
TEST(AvatarColour, HashOfEveryByteModTen) {
  struct Case {
    QString name;
    std::uint32_t hash;
    const char* colour;
  };
  const std::vector<Case> cases = {
      {"", 0, "#6c43b1"},         // index 0, 262°
      {"a", 97, "#b19643"},       // index 7, 45°
      {"abc", 96354, "#b1437a"},  // index 4, 330°
      {"a ", 3039, "#b14343"},    // index 9, 0°: trailing space counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatar_hash(c.name), c.hash) << c.name.toStdString();
    EXPECT_EQ(avatar_color(c.name).name(), c.colour) << c.name.toStdString();
  }
  // Wraps modulo 2^32 and covers the UTF-8 bytes.
  EXPECT_EQ(avatar_hash(QString::fromUtf8("é")), 0xC3u * 31 + 0xA9u);
  // Repeats the calculation in 32 bits; forty letters are enough to overflow it many times.
  std::uint32_t h = 0;
  for (const char ch : std::string(40, 'z')) h = h * 31 + static_cast<unsigned char>(ch);
  EXPECT_EQ(avatar_hash(QString(40, 'z')), h);
}

TEST(AvatarColour, TheTenHues) {
  const char* expected[] = {"#6c43b1", "#438db1", "#43b18d", "#b16f43", "#b1437a",
                            "#9f43b1", "#43b143", "#b19643", "#43a8b1", "#b14343"};
  // A one-character name hashes to its code ('0' is 48, index 8): the ten digits cover every index.
  for (const char c : std::string("0123456789"))
    EXPECT_EQ(avatar_color(QString(QChar(c))).name(), expected[c % 10]) << c;
}

using AvatarTest = testing::UiTest;

TEST_F(AvatarTest, AvatarOfForty) {
  // The avatar is made without a parent, so the test owns it and deletes it.
  std::unique_ptr<Box> badge(avatar("Ada Lovelace", 40));
  EXPECT_EQ(badge->minimumSize(), QSize(40, 40));
  EXPECT_EQ(badge->maximumSize(), QSize(40, 40));
  EXPECT_EQ(badge->radius(), round_radius);
  EXPECT_EQ(badge->fill(), avatar_color("Ada Lovelace"));
  auto* label = badge->findChild<Label*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "AL");
  EXPECT_EQ(label->drawn_color(), QColor(Qt::white));
  EXPECT_EQ(label->font().pixelSize(), 16);
  EXPECT_EQ(label->font().weight(), QFont::Bold);
}

// The text after the last dot decides, in either case. A name without a dot is taken as a whole,
// so "png" counts as PNG while "photo" has no format. In "dir.png/photo" the last dot is followed
// by "png/photo", which matches nothing.
TEST(PictureMime, ByExtension) {
  const std::vector<std::pair<QString, std::optional<PictureFormat>>> cases = {
      {"photo.PNG", PictureFormat::Png}, {"a.JpEg", PictureFormat::Jpeg},
      {"b.jpg", PictureFormat::Jpeg},    {"archive.tar.webp", PictureFormat::Webp},
      {"png", PictureFormat::Png},       {"photo.", std::nullopt},
      {"photo", std::nullopt},           {"photo.gif", std::nullopt},
      {"dir.png/photo", std::nullopt},
  };
  for (const auto& [name, format] : cases) {
    const auto got = picture_mime(name);
    ASSERT_EQ(got.has_value(), format.has_value()) << name.toStdString();
    if (got) {
      EXPECT_EQ(got->first, *format) << name.toStdString();
    }
  }
  EXPECT_EQ(picture_mime("x.png")->second, "image/png");
  EXPECT_EQ(picture_mime("x.jpg")->second, "image/jpeg");
  EXPECT_EQ(picture_mime("x.webp")->second, "image/webp");
}

TEST(Inputs, NewInputAndTrimmedText) {
  std::unique_ptr<QLineEdit> empty(new_input("Meeting ID or link", "", false));
  EXPECT_EQ(empty->placeholderText(), "Meeting ID or link");
  EXPECT_TRUE(empty->text().isEmpty());
  EXPECT_EQ(empty->echoMode(), QLineEdit::Normal);

  std::unique_ptr<QLineEdit> filled(new_input("Name", "Ada", true));
  EXPECT_EQ(filled->text(), "Ada");
  EXPECT_EQ(filled->echoMode(), QLineEdit::Password);

  for (const auto& [typed, trimmed] : std::vector<std::pair<QString, QString>>{
           {"   ", ""}, {"  123 456 789 ", "123 456 789"}, {QString::fromUtf8("\u00a0x\u3000\u2028"), "x"}}) {
    filled->setText(typed);
    EXPECT_EQ(input_text(filled.get()), trimmed);
    // `input_text` returns a trimmed copy; what the user typed stays in the field unchanged.
    EXPECT_EQ(filled->text(), typed);
  }
}

}  // namespace
}  // namespace kest::ui
