/*
 * A source under test asks the host for its sinks and gets the ones the host made at construction,
 * so a test can hold them before anything is captured. Each sink appends what it receives to a
 * list under its own mutex, and the video and sound sinks also wake a waiting test. The tests then
 * read copies of those lists, which lets a capture thread go on pushing meanwhile.
 */
#pragma once
// Test doubles of the call engine's side of the media sources: sinks that
// keep what they receive and let a test wait for it, and a host that makes
// them and records the playout mixer calls.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "call/media/film_playout.hpp"
#include "call/media/media_host.hpp"
#include "rtc/yuv_helper.hpp"

namespace kest::call::testing {

// Frame stamps count from the start of capture, not from 1970: far below
// this even on a slow machine, far above it on the wall clock.
inline constexpr std::int64_t since_start_bound = 60'000'000;

// A picture as packed B,G,R,A bytes, for checking colours.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
  struct Bgr {
    int blue, green, red;
  };
  Bgr at(std::uint32_t x, std::uint32_t y) const {
    // Rows are packed without padding, so at width 1920 the pixel (480, 900) starts at byte (900 *
    // 1920 + 480) * 4 = 6,913,920. The caller must keep x and y inside the picture and the picture
    // must hold pixels.
    const std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

// Converts the planes to interleaved bytes. The "argb" in the helper's name describes a
// little-endian word, so blue comes first in memory, which is the order at() reads.
inline Picture to_picture(const rtc::I420Buffer& buffer) {
  Picture picture{buffer.width(), buffer.height(), {}};
  picture.bgra.resize(std::size_t{picture.width} * picture.height * 4);
  auto [y, u, v] = buffer.data();
  // Planes may have rows wider than the picture, so each stride goes along with its plane; the
  // output stride is exactly width * 4.
  auto [sy, su, sv] = buffer.strides();
  rtc::yuv_helper::i420_to_argb(y, sy, u, su, v, sv, picture.bgra, picture.width * 4,
                                static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height));
  return picture;
}

// Waits for a condition on state guarded by `mutex`, bounded in time.
template <typename Predicate>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Predicate ready,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::unique_lock lock(mutex);
  // The predicate runs with `mutex` held, so it may read the guarded state but must not lock that
  // mutex again. A condition that already holds returns at once, and false means it still did not
  // hold when the limit passed.
  return changed.wait_for(lock, limit, ready);
}

class RecordingVideoSink final : public VideoSink {
 public:
  struct Frame {
    std::uint32_t width;
    std::uint32_t height;
    std::int64_t timestamp_us;
    std::shared_ptr<Picture> picture;  // only with keep_pictures
  };

  // Passing false skips the conversion and the memory for the pixels of each frame; sizes and
  // stamps are still kept.
  explicit RecordingVideoSink(bool keep_pictures = true) : keep_pictures_(keep_pictures) {}

  void capture_frame(rtc::VideoFrame frame) override {
    auto* buffer = frame.buffer->as<rtc::I420Buffer>();
    // The conversion is done before the lock is taken, so a test reading the list does not wait
    // for it. The picture is also null when the buffer is not I420.
    Frame seen{frame.buffer->width(), frame.buffer->height(), frame.timestamp_us,
               keep_pictures_ && buffer != nullptr ? std::make_shared<Picture>(to_picture(*buffer)) : nullptr};
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(seen));
    changed_.notify_all();
  }

  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until(
        mutex_, changed_, [&] { return frames_.size() >= count; }, limit);
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    // The copied entries share their pictures with the sink instead of duplicating the pixels.
    return frames_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  bool keep_pictures_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
};

// Keeps the arguments of each call but not the pixels. There is no condition variable here, so a
// test cannot block on a preview and has to poll shown() or wait for something else first.
class RecordingPreview final : public PreviewSink {
 public:
  struct Shown {
    std::uint32_t width, height, max_width;
    bool mirror;
  };
  void show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({frame.width(), frame.height(), max_width, mirror});
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

class RecordingSoundSink final : public SoundSink {
 public:
  struct Block {
    std::uint32_t sample_rate, channels, samples_per_channel;
    // Length of the whole span, which a test can hold against channels times samples_per_channel.
    std::size_t samples;
  };
  bool capture_frame(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint32_t channels,
                     std::uint32_t samples_per_channel) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back({sample_rate, channels, samples_per_channel, samples.size()});
    changed_.notify_all();
    return true;
  }
  void clear_buffer() override {
    std::lock_guard lock(mutex_);
    // Clearing is only counted: the recorded blocks stay, and no waiter is woken.
    ++clears_;
  }
  bool wait_for_blocks(std::size_t count) {
    return wait_until(mutex_, changed_, [&] { return blocks_.size() >= count; });
  }
  std::vector<Block> blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  int clears() {
    std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;
  int clears_ = 0;
};

// Repeated requests return the same sink, so two video sources of one host would record into one
// list. Mixer calls are only noted; nothing here pulls sound from the sources.
class RecordingMediaHost final : public MediaHost {
 public:
  struct SourceRequest {
    std::uint32_t width, height;
    bool screencast;
  };

  std::shared_ptr<VideoSink> video_source(std::uint32_t width, std::uint32_t height, bool screencast) override {
    std::lock_guard lock(mutex_);
    video_requests.push_back({width, height, screencast});
    return video;
  }
  std::shared_ptr<SoundSink> audio_source(std::uint32_t rate, std::uint32_t channels, std::uint32_t queue_ms) override {
    std::lock_guard lock(mutex_);
    audio_requests.push_back({rate, channels, queue_ms});
    return sound;
  }
  std::shared_ptr<PreviewSink> preview_feed() override { return preview; }
  void add_mixer_source(std::shared_ptr<FilmMixerSource> source) override {
    std::lock_guard lock(mutex_);
    mixer_sources.push_back(std::move(source));
  }
  void ensure_mixer_playout() override {
    std::lock_guard lock(mutex_);
    ++playout_checks;
  }
  void remove_mixer_source(std::uint32_t ssrc) override {
    std::lock_guard lock(mutex_);
    removed_ssrcs.push_back(ssrc);
    // The ssrc is recorded even when no source matches; otherwise every source that carries it is
    // dropped.
    std::erase_if(mixer_sources, [&](const auto& source) { return source->ssrc() == ssrc; });
  }

  std::shared_ptr<RecordingVideoSink> video = std::make_shared<RecordingVideoSink>();
  std::shared_ptr<RecordingSoundSink> sound = std::make_shared<RecordingSoundSink>();
  std::shared_ptr<RecordingPreview> preview = std::make_shared<RecordingPreview>();
  std::vector<SourceRequest> video_requests;
  // Rate, channels and queue_ms, in that order.
  std::vector<std::array<std::uint32_t, 3>> audio_requests;
  // Sources added and not yet removed. The host shares their ownership, so they live at least
  // until they are removed or the host goes.
  std::vector<std::shared_ptr<FilmMixerSource>> mixer_sources;
  std::vector<std::uint32_t> removed_ssrcs;
  int playout_checks = 0;

 private:
  std::mutex mutex_;
};

}  // namespace kest::call::testing
