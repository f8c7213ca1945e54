#pragma once
// Session descriptions (SDP) and ICE candidates: parsed into a line model and
// written back out. A malformed text is an error value whose message names the
// bad line ("line 7 \"m=video x UDP\": ...") and whose sdp_syntax() carries the
// line and the reason apart; bytes that are not UTF-8 are
// repaired before parsing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"

namespace kest::engine {

enum class SdpType { Offer = 0, PrAnswer = 1, Answer = 2, Rollback = 3 };

std::string_view sdp_type_to_string(SdpType type);
std::optional<SdpType> sdp_type_from_string(std::string_view text);

// One "<letter>=<value>" line.
struct SdpLine {
  char type;
  std::string value;
};

// One "m=" section with the lines that follow it.
struct MediaSection {
  std::string media;  // "video", "audio", "application"
  uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> formats;
  std::vector<SdpLine> lines;  // lines after the m= line

  // The value of the first "a=<name>:<value>" (or "a=<name>") attribute.
  std::optional<std::string> attribute(std::string_view name) const;
  std::vector<std::string> attributes(std::string_view name) const;
  std::string mid() const;
  // "sendrecv", "sendonly", "recvonly" or "inactive" (sendrecv when absent).
  std::string direction() const;
  // Port 0 without "a=bundle-only" rejects the section.
  bool rejected() const { return port == 0 && !attribute("bundle-only"); }
  // Encoding name of a payload type from its rtpmap ("VP8"), empty if unknown.
  std::string codec_name(std::string_view payload_type) const;
  // The stream ids of the section's "a=msid" lines (or of "a=ssrc:<n> msid:" lines).
  std::vector<std::string> stream_ids() const;
  // The SSRCs of the section's "a=ssrc:<n> ..." lines, each once.
  std::vector<uint32_t> ssrcs() const;
};

class SessionDescription {
 public:
  static RtcErrorOr<std::unique_ptr<SessionDescription>> parse(SdpType type, std::string_view text);

  SdpType type() const { return type_; }
  std::string to_string() const;
  std::unique_ptr<SessionDescription> clone() const { return std::make_unique<SessionDescription>(*this); }

  const std::vector<SdpLine>& session_lines() const { return session_; }
  const std::vector<MediaSection>& media() const { return media_; }
  // The section whose mid is `mid`, or null.
  const MediaSection* find_media(std::string_view mid) const;
  std::optional<int> mline_index(std::string_view mid) const;
  // Appends an "a=" line to the section at `index`.
  void add_media_attribute(size_t index, std::string value);
  // Removes the section's "a=<name>:<value>" lines whose value `matches`
  // (every one of that name when `matches` is empty).
  void remove_media_attributes(size_t index, std::string_view name,
                               const std::function<bool(std::string_view value)>& matches = {});

 private:
  SdpType type_ = SdpType::Offer;
  std::vector<SdpLine> session_;
  std::vector<MediaSection> media_;
};

// An ICE candidate as written after "candidate:" (RFC 8839).
struct Candidate {
  std::string foundation;
  int component = 1;
  std::string protocol;  // "udp" or "tcp", lower case
  uint32_t priority = 0;
  std::string address;
  uint16_t port = 0;
  std::string type;  // "host", "srflx", "prflx", "relay"
  std::string related_address;
  uint16_t related_port = 0;
  std::string tcp_type;
  std::vector<std::pair<std::string, std::string>> extensions;  // generation, ufrag, ...

  // Accepts the text with or without "a=" and "candidate:" in front.
  static RtcErrorOr<Candidate> parse(std::string_view text);
  std::string to_string() const;  // "candidate:..."
  bool is_loopback() const;
};

class IceCandidate {
 public:
  IceCandidate(std::string sdp_mid, int sdp_mline_index, Candidate candidate)
      : sdp_mid_(std::move(sdp_mid)), sdp_mline_index_(sdp_mline_index), candidate_(std::move(candidate)) {}

  static RtcErrorOr<std::unique_ptr<IceCandidate>> parse(std::string sdp_mid, int sdp_mline_index,
                                                         std::string_view text);

  const std::string& sdp_mid() const { return sdp_mid_; }
  int sdp_mline_index() const { return sdp_mline_index_; }
  const Candidate& candidate() const { return candidate_; }
  std::string to_string() const { return candidate_.to_string(); }

 private:
  std::string sdp_mid_;
  int sdp_mline_index_;
  Candidate candidate_;
};

}  // namespace kest::engine
