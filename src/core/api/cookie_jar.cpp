/*
 * Turns Set-Cookie text into changes of the jar, and the jar into the text of a request's cookie
 * header. store_cookie cuts the header at its first semicolon: the front gives name and value, the
 * rest goes to is_deletion, which decides between erasing and storing. Other attributes, such as a
 * path or a domain, have no effect.
 */
#include "core/api/cookie_jar.hpp"

namespace kest::api {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// In "Path=/; Max-Age=0" the second attribute is trimmed and lowered to "max-age=0", which
// matches.
bool is_deletion(std::string_view attributes) {
  while (!attributes.empty()) {
    const auto end = attributes.find(';');
    const std::string attribute = lower_ascii(trim(attributes.substr(0, end)));
    if (attribute == "max-age=0" || attribute.starts_with("max-age=-") ||
        attribute.starts_with("expires=thu, 01 jan 1970"))
      return true;
    if (end == std::string_view::npos) break;
    attributes.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> cookie_header(const CookieJar& jar) {
  if (jar.empty()) return std::nullopt;
  std::string text;
  for (const auto& [name, value] : jar) {
    if (!text.empty()) text += "; ";
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

void store_cookie(CookieJar& jar, std::string_view set_cookie) {
  // One control or non-ASCII byte anywhere, attributes included, drops the whole header; a tab is
  // allowed.
  for (const unsigned char c : set_cookie)
    if ((c < 32 || c > 126) && c != '\t') return;
  const auto semicolon = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semicolon);
  const std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view{} : set_cookie.substr(semicolon + 1);
  // Splits at the first equals sign, so "a=b=c" stores "b=c" under "a".
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  const std::string name(trim(pair.substr(0, equals)));
  std::string_view value = trim(pair.substr(equals + 1));
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  // Quotes are already stripped, so a="" counts as empty and removes "a". Erasing a name the jar
  // lacks does nothing.
  if (is_deletion(attributes) || value.empty()) {
    jar.erase(name);
  } else {
    jar.insert_or_assign(name, std::string(value));
  }
}

}  // namespace kest::api
