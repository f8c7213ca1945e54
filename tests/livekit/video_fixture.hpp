#pragma once
// Pictures in and out of a session's video tracks: a source of one colour,
// and a reader that counts decoded pictures and reads the colour at their
// centre.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/rt/runtime.hpp"
#include "rtc/video_frame.hpp"
#include "rtc/video_source.hpp"
#include "rtc/video_stream.hpp"

namespace kest::livekit::test {

struct Yuv {
  int y = 0, u = 0, v = 0;
};

// BT.601 limited range, as the engine converts.
inline Yuv yuv_of(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return {static_cast<int>(16 + 0.257 * r + 0.504 * g + 0.098 * b),
          static_cast<int>(128 - 0.148 * r - 0.291 * g + 0.439 * b),
          static_cast<int>(128 + 0.439 * r - 0.368 * g - 0.071 * b)};
}

struct Pictures {
  int count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Yuv centre;
};

inline boost::asio::awaitable<Pictures> read_pictures(std::shared_ptr<rtc::NativeVideoStream> stream, int wanted) {
  Pictures out;
  while (out.count < wanted) {
    auto frame = co_await stream->next();
    if (!frame) break;
    auto i420 = frame->buffer->to_i420();
    out.width = i420.width();
    out.height = i420.height();
    const auto [sy, su, sv] = i420.strides();
    const auto [y, u, v] = i420.data();
    const std::uint32_t row = out.height / 2, column = out.width / 2;
    out.centre = {y[row * sy + column], u[(row / 2) * su + column / 2], v[(row / 2) * sv + column / 2]};
    ++out.count;
  }
  co_return out;
}

// Reads `wanted` pictures of `track` within `within`; what arrived meanwhile.
inline Pictures pictures_of(const rtc::RtcVideoTrack& track, int wanted, std::chrono::milliseconds within) {
  auto stream = std::make_shared<rtc::NativeVideoStream>(track, 1);
  auto future = boost::asio::co_spawn(rt::runtime().executor(), read_pictures(stream, wanted), boost::asio::use_future);
  if (future.wait_for(within) != std::future_status::ready) {
    stream->close();
  }
  return future.get();
}

inline bool near(const Yuv& a, const Yuv& b, int tolerance = 24) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.u - b.u) <= tolerance && std::abs(a.v - b.v) <= tolerance;
}

// Pushes 320 x 240 pictures of one colour into a source, 30 a second, while
// it lives.
class ColourFrames {
 public:
  ColourFrames(const rtc::NativeVideoSource& source, std::uint32_t rgb)
      : thread_([this, source, colour = test::yuv_of(rgb)] {
          while (!stop_) {
            auto picture = rtc::I420Buffer::create(320, 240);
            auto [y, u, v] = picture.data_mut();
            std::ranges::fill(y, static_cast<std::uint8_t>(colour.y));
            std::ranges::fill(u, static_cast<std::uint8_t>(colour.u));
            std::ranges::fill(v, static_cast<std::uint8_t>(colour.v));
            rtc::VideoFrame frame;
            frame.buffer = std::make_unique<rtc::I420Buffer>(std::move(picture));
            source.capture_frame(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
          }
        }) {}
  ~ColourFrames() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kest::livekit::test
