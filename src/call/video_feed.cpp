#include "call/video_feed.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "rtc/yuv_helper.hpp"

namespace kest::call {

std::shared_ptr<const Picture> VideoFeed::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

void VideoFeed::store(Picture picture) {
  auto stored = std::make_shared<const Picture>(std::move(picture));
  std::shared_ptr<const Picture> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(picture_, std::move(stored));
  }
  // The old picture is freed outside the lock, and counted only after the
  // new one is visible.
  count_.fetch_add(1, std::memory_order_acq_rel);
}

void VideoFeed::show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) {
  frames::scale_to_width(*this, frame, max_width, mirror);
}

namespace frames {

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
  const std::uint64_t scaled = std::uint64_t{height} * target / width;
  return scaled < 3 ? 2 : static_cast<std::uint32_t>(scaled & ~std::uint64_t{1});
}

namespace {

void mirror_rows(Picture& picture) {
  auto* pixels = reinterpret_cast<std::uint32_t*>(picture.bgra.data());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    auto* row = pixels + std::size_t{y} * picture.width;
    std::reverse(row, row + picture.width);
  }
}

}  // namespace

void scale_to_width(VideoFeed& feed, const rtc::I420Buffer& frame, std::uint32_t target_width, bool mirror) {
  const std::uint32_t width = frame.width();
  const std::uint32_t height = frame.height();
  if (width == 0 || height == 0 || target_width == 0) return;
  std::optional<rtc::I420Buffer> scaled;
  if (width > target_width) scaled = frame.scale(target_width, scaled_height(width, height, target_width));
  const rtc::I420Buffer& shown = scaled ? *scaled : frame;

  Picture picture{.width = shown.width(), .height = shown.height()};
  picture.bgra.resize(std::size_t{picture.width} * 4 * picture.height);
  auto [y, u, v] = shown.data();
  auto [stride_y, stride_u, stride_v] = shown.strides();
  rtc::yuv_helper::i420_to_argb(y, stride_y, u, stride_u, v, stride_v, picture.bgra, picture.width * 4,
                                static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height));
  if (mirror) mirror_rows(picture);
  feed.store(std::move(picture));
}

}  // namespace frames
}  // namespace kest::call
