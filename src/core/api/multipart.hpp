#pragma once
// A multipart/form-data body (RFC 7578) with one file part.

#include <optional>
#include <string>
#include <string_view>

namespace kest::api {

struct FilePart {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};

// Whether `text` is a media type: type "/" subtype, each an HTTP token, with
// optional ";" parameters of a token and a token or quoted string.
bool valid_media_type(std::string_view text);

// None when the part's content type is not a media type. The boundary is
// random per body; names are escaped as browsers do (", CR, LF).
std::optional<MultipartBody> multipart_body(const FilePart& part);

}  // namespace kest::api
