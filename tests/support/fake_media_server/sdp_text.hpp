#pragma once
// Session descriptions as lines, for the few edits the server makes between
// webrtcbin and its clients: one codec per kind, directions, stream ids.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test::media {

class SdpText {
 public:
  struct Media {
    std::vector<std::string> lines;  // the m= line first, without line ends

    std::string kind() const;  // "audio", "video", "application"
    std::string mid() const;
    std::string direction() const;  // "sendrecv" when none is written
    void set_direction(std::string_view direction);
    // The value after "a=<name>:" (or "" for a flag) of the first such line.
    std::optional<std::string> attribute(std::string_view name) const;
    void remove_attributes(const std::function<bool(std::string_view name, std::string_view value)>& drop);
    void add_attribute(std::string_view name, std::string_view value = {});
    // Keeps only the payload types whose codec is `encoding` (any case) and
    // their parameters; false when none is left.
    bool keep_codec(std::string_view encoding);
    // The first payload type of the m= line, -1 when none.
    int first_payload_type() const;
  };

  static SdpText parse(std::string_view text);
  std::string str() const;

  std::vector<std::string> session;  // lines before the first m=
  std::vector<Media> media;
};

}  // namespace kest::test::media
