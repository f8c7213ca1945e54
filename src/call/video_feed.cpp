/*
 * Turns I420 video frames into B,G,R,A pictures and passes the newest one between threads.
 * scale_to_width picks the output size, takes a buffer from blank(), fills it and gives it to
 * store(), which swaps it in under the lock and then raises the count. The wanted size travels the
 * other way, through one atomic word. Pixel buffers circulate: when the last holder drops a
 * picture, its bytes may return to the spares that blank() draws from.
 */
#include "call/video_feed.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rtc/yuv_helper.hpp"

namespace kest::call {

namespace {

// Bytes of pictures no reader holds, kept for the next ones: the feed's
// newest picture and the one the window still draws are held, so two spares
// cover the picture being made.
constexpr std::size_t spare_count = 2;

// One word holds the whole size, so a reader never pairs the width of one call with the height of
// another. The height keeps 31 bits. 640 x 360 with cover gives 640 in the upper half and 360 * 2
// + 1 = 721 in the lower. A size with both sides set has a nonzero upper half, which leaves 0 free
// to mean none.
std::uint64_t packed(const DrawnSize& size) {
  if (size.width == 0 || size.height == 0) return 0;
  return std::uint64_t{size.width} << 32 | std::uint64_t{size.height & 0x7fffffffu} << 1 | (size.cover ? 1u : 0u);
}

}  // namespace

// Owned apart from the feed and with a mutex of its own, because a picture can outlive the feed
// and its deleter runs on whichever thread drops the last reference.
struct VideoFeed::Spares {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> bytes;  // guarded by mutex
};

VideoFeed::VideoFeed() : spares_(std::make_shared<Spares>()) {}

std::shared_ptr<const Picture> VideoFeed::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

Picture VideoFeed::blank(std::uint32_t width, std::uint32_t height) {
  Picture picture{.width = width, .height = height};
  {
    std::lock_guard lock(spares_->mutex);
    if (!spares_->bytes.empty()) {
      picture.bgra = std::move(spares_->bytes.back());
      spares_->bytes.pop_back();
    }
  }
  // Done after the lock is released, since growing may allocate. A spare of the right length is
  // left as it is, old pixels included, so the producer must write every pixel.
  picture.bgra.resize(std::size_t{width} * 4 * height);
  return picture;
}

void VideoFeed::store(Picture picture) {
  // The last reader to let the picture go hands its bytes back, unless the
  // feed is gone by then.
  std::shared_ptr<const Picture> stored(
      new Picture(std::move(picture)), [spares = std::weak_ptr<Spares>(spares_)](Picture* done) {
        if (auto kept = spares.lock()) {
          std::lock_guard lock(kept->mutex);
          // Beyond the limit the bytes are freed with the picture, so a burst of released pictures
          // cannot make the pool grow.
          if (kept->bytes.size() < spare_count) kept->bytes.push_back(std::move(done->bgra));
        }
        delete done;
      });
  // Declared outside the block to outlive the lock: dropping the last reference runs the deleter,
  // which takes the spares' mutex and may free a large buffer, and picture() should not wait for
  // that.
  std::shared_ptr<const Picture> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(picture_, std::move(stored));
  }
  // The old picture is let go outside the lock, and counted only after the
  // new one is visible.
  count_.fetch_add(1, std::memory_order_acq_rel);
}

// Relaxed order is enough, as the word is complete in itself and announces no other data.
void VideoFeed::draw_at(DrawnSize size) { drawn_.store(packed(size), std::memory_order_relaxed); }

std::optional<DrawnSize> VideoFeed::drawn_size() const {
  const std::uint64_t value = drawn_.load(std::memory_order_relaxed);
  if (value == 0) return std::nullopt;
  return DrawnSize{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value >> 1 & 0x7fffffffu),
                   (value & 1) != 0};
}

void VideoFeed::show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) {
  frames::scale_to_width(*this, frame, max_width, mirror);
}

namespace frames {

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
  // `width` must not be zero. The product is taken in 64 bits so that it cannot wrap. 1366 x 768
  // at 640 wide gives 359, then 358 once the lowest bit is cleared.
  const std::uint64_t scaled = std::uint64_t{height} * target / width;
  return scaled < 3 ? 2 : static_cast<std::uint32_t>(scaled & ~std::uint64_t{1});
}

Crop cover_crop(std::uint32_t width, std::uint32_t height, const DrawnSize& box) {
  if (width == 0 || height == 0 || box.width == 0 || box.height == 0) return {0, 0, width, height};
  // The larger ratio is the one at which the frame fills both sides of the box. For a 1920 x 1080
  // frame and a 500 x 500 box the ratios are about 0.26 and 0.46; dividing by the second gives a
  // 1080 x 1080 part starting at x = 420.
  const double scale = std::max(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
  const auto part = [scale](std::uint32_t side, std::uint32_t whole) {
    // Rounding must not yield an empty part or one larger than the frame, which would make the
    // unsigned subtractions below wrap.
    return std::clamp(static_cast<std::uint32_t>(std::lround(side / scale)), 1u, whole);
  };
  const std::uint32_t w = part(box.width, width), h = part(box.height, height);
  return {(width - w) / 2 & ~1u, (height - h) / 2 & ~1u, w, h};
}

namespace {

void mirror_rows(Picture& picture) {
  // Whole 4-byte pixels are swapped, so the channel order inside each one survives.
  auto* pixels = reinterpret_cast<std::uint32_t*>(picture.bgra.data());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    auto* row = pixels + std::size_t{y} * picture.width;
    std::reverse(row, row + picture.width);
  }
}

void convert(rtc::yuv_helper::Src y, std::uint32_t stride_y, rtc::yuv_helper::Src u, std::uint32_t stride_u,
             rtc::yuv_helper::Src v, std::uint32_t stride_v, Picture& picture) {
  rtc::yuv_helper::i420_to_argb(y, stride_y, u, stride_u, v, stride_v, picture.bgra, picture.width * 4,
                                static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height));
}

}  // namespace

void scale_to_width(VideoFeed& feed, const rtc::I420Buffer& frame, std::uint32_t target_width, bool mirror) {
  const std::uint32_t width = frame.width();
  const std::uint32_t height = frame.height();
  if (width == 0 || height == 0) return;
  Crop crop{0, 0, width, height};
  std::uint32_t out_width = width, out_height = height;
  // A drawn size overrides `target_width` and may also enlarge the frame. Without cover the crop
  // stays the whole frame, which is then stretched.
  if (const auto drawn = feed.drawn_size()) {
    if (drawn->cover) crop = cover_crop(width, height, *drawn);
    out_width = drawn->width;
    out_height = drawn->height;
  } else if (target_width == 0) {
    return;
  } else if (width > target_width) {
    out_width = target_width;
    out_height = scaled_height(width, height, target_width);
  }

  Picture picture = feed.blank(out_width, out_height);
  const auto [y, u, v] = frame.data();
  const auto [stride_y, stride_u, stride_v] = frame.strides();
  // This also holds for a crop at the top left that already has the output size, such as 1280 x
  // 720 out of a 1281 x 720 frame: the frame's own strides step over the unused column.
  if (crop == Crop{0, 0, out_width, out_height}) {
    // The frame as it is: converted where it lies, with no copy.
    convert(y, stride_y, u, stride_u, v, stride_v, picture);
  } else {
    // Scaled in I420 (a third of the bytes of B,G,R,A) into this thread's
    // scratch, then converted at the size drawn.
    thread_local std::vector<std::uint8_t> scratch;
    // Chroma sides round up so that odd sizes keep their last column and row: 5 x 3 needs 15 luma
    // bytes and two planes of 3 x 2, 27 in all.
    const std::size_t luma = std::size_t{out_width} * out_height;
    const std::uint32_t chroma_width = (out_width + 1) / 2;
    const std::size_t chroma = std::size_t{chroma_width} * ((out_height + 1) / 2);
    // The scratch only grows, so the plane spans are cut from the computed sizes and not from its
    // length.
    if (scratch.size() < luma + 2 * chroma) scratch.resize(luma + 2 * chroma);
    const std::span<std::uint8_t> all(scratch);
    const auto sy = all.subspan(0, luma), su = all.subspan(luma, chroma), sv = all.subspan(luma + chroma, chroma);
    rtc::yuv_helper::i420_scale(y, stride_y, u, stride_u, v, stride_v, static_cast<std::int32_t>(width),
                                static_cast<std::int32_t>(height), static_cast<std::int32_t>(crop.x),
                                static_cast<std::int32_t>(crop.y), static_cast<std::int32_t>(crop.width),
                                static_cast<std::int32_t>(crop.height), sy, out_width, su, chroma_width, sv,
                                chroma_width, static_cast<std::int32_t>(out_width),
                                static_cast<std::int32_t>(out_height));
    convert(sy, out_width, su, chroma_width, sv, chroma_width, picture);
  }
  if (mirror) mirror_rows(picture);
  feed.store(std::move(picture));
}

}  // namespace frames
}  // namespace kest::call
