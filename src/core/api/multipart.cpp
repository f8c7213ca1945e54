/*
 * Builds the body of a one-file upload and checks media types. multipart_body checks the part's
 * content type, draws a boundary, then writes the opening line, the part's headers, the bytes and
 * the closing line. valid_media_type is a small parser whose helpers cut what they recognise off
 * the front of one shared view, so the order of its calls is the grammar.
 */
#include "core/api/multipart.hpp"

#include <array>

#include <openssl/rand.h>

namespace kest::api {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a token from the front of `text`; false when there is none.
bool take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_tchar(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

// Cuts the text only on success; an unterminated string returns false and leaves the view as it
// was.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return false;
}

void skip_space(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The HTML form encoding's escape for names in Content-Disposition.
std::string escape_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Sixteen random bytes become 32 hex digits, a byte 0xa3 giving "a3", so the boundary has 37
// characters with its prefix. None when the random generator fails.
std::optional<std::string> random_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  constexpr char digits[] = "0123456789abcdef";
  std::string boundary = "kest-";
  for (const unsigned char b : bytes) {
    boundary += digits[b >> 4];
    boundary += digits[b & 15];
  }
  return boundary;
}

}  // namespace

bool valid_media_type(std::string_view text) {
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  // Each pass takes one parameter. For "text/plain; charset=utf-8" the first pass eats ";
  // charset=utf-8" and the second finds nothing left and accepts. A trailing ";" is refused,
  // because a name must follow it.
  for (;;) {
    skip_space(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_space(text);
    if (!take_token(text) || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    // A failed take_token has removed nothing, so take_quoted looks at the same position.
    if (!take_token(text) && !take_quoted(text)) return false;
  }
}

std::optional<MultipartBody> multipart_body(const FilePart& part) {
  if (!valid_media_type(part.content_type)) return std::nullopt;
  const auto boundary = random_boundary();
  if (!boundary) return std::nullopt;
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + *boundary;
  // The extra 256 bytes leave room for the boundary lines and headers, to avoid copying the file's
  // bytes in a regrowth; longer names still work.
  out.body.reserve(part.bytes.size() + 256);
  out.body += "--" + *boundary + "\r\n";
  out.body += "Content-Disposition: form-data; name=\"" + escape_name(part.field) + "\"; filename=\"" +
              escape_name(part.file_name) + "\"\r\n";
  out.body += "Content-Type: " + part.content_type + "\r\n\r\n";
  out.body += part.bytes;
  // The line break before the closing boundary belongs to the delimiter, not to the file's bytes.
  out.body += "\r\n--" + *boundary + "--\r\n";
  return out;
}

}  // namespace kest::api
