#pragma once
// Where the media sources deliver what they make. The call engine implements
// these over the native video and audio sources it publishes, the preview
// feeds the meeting window draws and the process-wide playout mixer; the
// sources know nothing else of the call.

#include <cstdint>
#include <memory>
#include <span>

#include "rtc/video_frame.hpp"

namespace kest::call {

class FilmMixerSource;

// A native video source: every frame pushed reaches the tracks made from it.
// Called on the source's own thread; the frame is the sink's from then on
// (it may stamp it anew).
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual void capture_frame(rtc::VideoFrame frame) = 0;
};

// A native audio source with a queue.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Interleaved 16-bit samples; blocks the calling thread until the queue has
  // taken them. False when the source refused them.
  virtual bool capture_frame(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint32_t channels,
                             std::uint32_t samples_per_channel) = 0;
  // Discards what waits in the queue.
  virtual void clear_buffer() = 0;
};

// A picture feed the meeting window draws: the frame is shown at most
// `max_width` wide, mirrored left to right when asked. The frame is only read.
class PreviewSink {
 public:
  virtual ~PreviewSink() = default;
  virtual void show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) = 0;
};

// What a source asks of the call engine when it starts.
class MediaHost {
 public:
  virtual ~MediaHost() = default;
  // A native video source announcing this size; the keep-alive pictures run
  // until the first frame is pushed.
  virtual std::shared_ptr<VideoSink> video_source(std::uint32_t width, std::uint32_t height, bool screencast) = 0;
  // A native audio source without echo cancellation, noise suppression or
  // gain control, whose queue holds `queue_ms` of sound.
  virtual std::shared_ptr<SoundSink> audio_source(std::uint32_t sample_rate, std::uint32_t channels,
                                                  std::uint32_t queue_ms) = 0;
  // A new, empty picture feed for a film's own preview.
  virtual std::shared_ptr<PreviewSink> preview_feed() = 0;
  // The process-wide playout mixer.
  virtual void add_mixer_source(std::shared_ptr<FilmMixerSource> source) = 0;
  virtual void ensure_mixer_playout() = 0;
  virtual void remove_mixer_source(std::uint32_t ssrc) = 0;
};

}  // namespace kest::call
