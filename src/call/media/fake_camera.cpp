/*
 * Draws each picture from its frame number alone, turns it into I420 and pushes it until the stop
 * flag is set.
 */
#include "call/media/fake_camera.hpp"

#include <thread>

#include "rtc/yuv_helper.hpp"

namespace kest::call::camera {

std::vector<std::uint8_t> fake_picture(std::uint32_t t) {
  std::vector<std::uint8_t> picture(std::size_t{fake_width} * fake_height * 4);
  std::uint8_t* pixel = picture.data();
  for (std::uint32_t y = 0; y < fake_height; ++y) {
    const std::uint8_t shade = (y / 40) % 2 == 0 ? 200 : 140;
    for (std::uint32_t x = 0; x < fake_width; ++x, pixel += 4) {
      // Bars are 80 pixels wide and move 4 pixels left per frame: x = 100 at t = 5 gives 120 / 80
      // = band 1, a red bar.
      const std::uint32_t band = ((x + 4 * t) / 80) % 6;
      pixel[0] = band % 2 == 1 ? shade : 40;
      pixel[1] = band == 2 || band == 3 ? shade : 40;
      pixel[2] = band == 4 || band == 5 ? shade : 90;
      pixel[3] = 255;
    }
  }
  return picture;
}

void fake_frames(const CameraOutput& output) {
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t t = 0; !output.stop->load(); ++t) {
    const std::vector<std::uint8_t> picture = fake_picture(t);
    auto frame = rtc::I420Buffer::with_strides(fake_width, fake_height, fake_width, fake_width / 2, fake_width / 2);
    auto [y, u, v] = frame.data_mut();
    // ABGR names the bytes from the high end of a little-endian word, so in memory they lie red,
    // green, blue, alpha, as fake_picture writes them.
    rtc::yuv_helper::abgr_to_i420(picture, fake_width * 4, y, fake_width, u, fake_width / 2, v, fake_width / 2,
                                  fake_width, fake_height);
    push_frame(output, std::move(frame), start);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
}

}  // namespace kest::call::camera
