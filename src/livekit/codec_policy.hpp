#pragma once
// The deployment's codec policy: the media server lists the codecs it takes
// from publishers, and a track goes out in one of them or not at all.

#include <expected>
#include <string>
#include <vector>

#include "livekit/error.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_parameters.hpp"

namespace kest::livekit {

class CodecPolicy {
 public:
  // The mime types of the join's enabled_publish_codecs; none: no policy.
  explicit CodecPolicy(std::vector<std::string> allowed_mimes = {});

  // The codec a video goes out in: the one asked for when allowed, else the
  // first of ours (VP8, H264, VP9) that the server allows and `encodable`
  // holds; an error that says so when there is none.
  std::expected<rtc::VideoCodec, Error> video_codec(rtc::VideoCodec asked,
                                                    const std::vector<rtc::VideoCodec>& encodable) const;
  // Sound goes out in Opus, which the server must allow.
  std::expected<void, Error> check_audio() const;

 private:
  bool allows(std::string_view mime) const;

  std::vector<std::string> allowed_;  // lower case
};

// The sender's codec preferences for `codec`: its entries of `capabilities`
// first, then the entries that are no picture codec (retransmission,
// redundancy); the other picture codecs are left out.
std::vector<rtc::RtpCodecCapability> preferences_for(rtc::VideoCodec codec,
                                                     const std::vector<rtc::RtpCodecCapability>& capabilities);

// "video/vp8" and so on.
std::string mime_of(rtc::VideoCodec codec);

}  // namespace kest::livekit
