/*
 * Checks the translation between signalling messages and the bytes of a frame. Responses are
 * decoded from frames that protobuf serialised or that were damaged by hand; requests are encoded
 * and read back by protobuf itself.
 */
#include "livekit/signal_codec.hpp"

#include <gtest/gtest.h>

namespace kest::livekit {
namespace {

// The smallest join the tests need; it also serves as the intact frame that the truncated case is
// cut from.
std::string join_frame() {
  ::livekit::SignalResponse response;
  auto* join = response.mutable_join();
  join->mutable_room()->set_name("room");
  join->mutable_participant()->set_identity("alice");
  join->set_ping_interval(5);
  return response.SerializeAsString();
}

TEST(SignalCodec, ReadsAWholeMessage) {
  const auto decoded = decode_signal_response(join_frame());
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->has_join());
  EXPECT_EQ(decoded->join().participant().identity(), "alice");
  EXPECT_EQ(decoded->join().ping_interval(), 5);
}

TEST(SignalCodec, DropsFramesItCannotRead) {
  const std::string join = join_frame();
  // Only the start of the reason is compared, as the text may go on with details such as a size.
  struct Case {
    std::string name;
    std::string frame;
    std::string reason_starts;
  };
  // Protobuf accepts fields it does not know, so the two unknown-kind frames parse without error
  // and are refused for holding no message. The last frame is one byte over the limit.
  const Case cases[] = {
      {"empty", "", "an empty frame"},
      {"truncated", join.substr(0, join.size() - 3), "an unreadable frame"},
      {"garbage", std::string("\xff\xff\xff\xff\x0f", 5), "an unreadable frame"},
      // Field 99 as a varint: a kind this client does not know.
      {"unknown kind", std::string("\x98\x06\x01", 3), "a message of an unknown kind"},
      // The join field (1) sent as a varint instead of a message.
      {"wrong wire type", std::string("\x08\x01", 2), "a message of an unknown kind"},
      {"too large", std::string(max_signal_frame + 1, '\0'), "a frame of"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_signal_response(c.frame);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_TRUE(decoded.error().starts_with(c.reason_starts)) << c.name << ": " << decoded.error();
  }
}

TEST(SignalCodec, RequestsRoundTrip) {
  ::livekit::SignalRequest request;
  request.mutable_ping_req()->set_timestamp(1234);
  ::livekit::SignalRequest back;
  ASSERT_TRUE(back.ParseFromString(encode_signal_request(request)));
  EXPECT_EQ(back.ping_req().timestamp(), 1234);
}

}  // namespace
}  // namespace kest::livekit
