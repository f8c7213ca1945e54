// Initials avatars and picture types.
#include <array>

#include "app/ui/builders.hpp"

namespace kest::ui {
namespace {

constexpr std::array<int, 10> avatar_hues = {262, 200, 160, 24, 330, 290, 120, 45, 185, 0};

}  // namespace

std::uint32_t avatar_hash(const QString& name) {
  std::uint32_t h = 0;
  // The cast keeps bytes above 127 positive where char is signed, so a name hashes alike on every
  // platform; overflow simply wraps. "Al" gives 65 * 31 + 108 = 2123.
  for (const char byte : name.toUtf8()) h = h * 31 + static_cast<unsigned char>(byte);
  return h;
}

QColor avatar_color(const QString& name) {
  // The hash modulo the table size picks the hue, so reordering or resizing the table recolours
  // existing names. 2123 % 10 = 3 picks 24 degrees; an empty name hashes to 0 and gets 262.
  const double hue = std::clamp(avatar_hues[avatar_hash(name) % avatar_hues.size()] / 360.0, 0.0, 1.0);
  return QColor::fromHslF(static_cast<float>(hue), 0.45f, 0.48f, 1.0f);
}

QString initials(const QString& name) {
  // Only what shows counts: a name that starts with a direction control or
  // another invisible character takes its first visible letter.
  QString visible;
  visible.reserve(name.size());
  // Going by whole code points lets a character outside the BMP be judged once, not as two
  // surrogates.
  for (const char32_t c : name.toUcs4())
    if (QChar::isPrint(c) || QChar::isSpace(c)) visible += QString::fromUcs4(&c, 1);
  QList<QStringView> words;
  // The words are views into `visible`, which must stay alive and unchanged until the result is
  // built.
  const QStringView text(visible);
  qsizetype start = -1;
  // The extra step at i == size acts as a closing space, so a word that ends the text is added
  // too.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool space = i == text.size() || text[i].isSpace();
    if (space && start >= 0) {
      words.append(text.mid(start, i - start));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
  }
  if (words.isEmpty()) return QStringLiteral("?");
  // The first character, a surrogate pair included, in its full upper-case form.
  auto first = [](QStringView word) {
    const qsizetype length = word.size() > 1 && word[0].isHighSurrogate() && word[1].isLowSurrogate() ? 2 : 1;
    // Upper-casing a string, not a single character, allows growth: "ß" becomes "SS".
    return word.first(length).toString().toUpper();
  };
  QString result = first(words.first());
  // Middle words are ignored: "Ada King Lovelace" gives "AL", a single word one initial.
  if (words.size() >= 2) result += first(words.last());
  return result;
}

Box* avatar(const QString& name, double size) {
  auto* box = new Box;
  const int side = static_cast<int>(size);
  box->setFixedSize(side, side);
  box->set_row()->set_radius(round_radius)->set_fill(avatar_color(name));
  box->set_text_color(Qt::white)->set_text_size(size * 0.4)->set_text_weight(700);
  box->add(new Label(initials(name)), Qt::AlignCenter);
  return box;
}

std::optional<std::pair<PictureFormat, QString>> picture_mime(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Without a dot the whole name counts as the extension, so a bare "png" is accepted.
  QString extension = dot < 0 ? name : name.mid(dot + 1);
  for (QChar& c : extension)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  if (extension == QLatin1String("png")) return std::pair{PictureFormat::Png, QStringLiteral("image/png")};
  if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
    return std::pair{PictureFormat::Jpeg, QStringLiteral("image/jpeg")};
  if (extension == QLatin1String("webp")) return std::pair{PictureFormat::Webp, QStringLiteral("image/webp")};
  return std::nullopt;
}

}  // namespace kest::ui
