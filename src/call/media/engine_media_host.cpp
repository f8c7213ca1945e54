/*
 * Connects the media code's abstract sinks to the engine's native sources. EngineMediaHost makes
 * EngineVideoSink and EngineSoundSink, each wrapping one native source: frames are pushed into the
 * sink, and native_video_source or native_audio_source takes the source back out for code that
 * needs the wrapper's own type. Local listening runs the other way: the mixer pulls sound through
 * a FilmPlayoutSource, which is added under an ssrc and dropped by that same ssrc. The host has no
 * data of its own, so one shared object serves the whole process.
 */
#include "call/media/engine_media_host.hpp"

#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "call/media/camera.hpp"
#include "call/media/camera_v4l2.hpp"
#include "call/media/film_playout.hpp"
#include "call/video_feed.hpp"
#include "core/rt/runtime.hpp"

namespace kest::call {
namespace {

class EngineVideoSink final : public VideoSink {
 public:
  explicit EngineVideoSink(rtc::NativeVideoSource source) : source_(std::move(source)) {}

  // The media sources stamp their frames from their own start, the source's
  // keep-alive pictures carry the wall clock, and the encoder drops a frame
  // stamped before the last one it took: the sources' stamps are moved onto
  // the wall clock at the first frame, keeping their spacing.
  void capture_frame(rtc::VideoFrame frame) override {
    // With a first stamp of 5,000 and a wall clock of 1,000,000, the offset is 995,000 and a frame
    // stamped 38,000 goes out as 1,033,000. call_once also makes the offset visible to another
    // thread that passes here later.
    std::call_once(rebased_, [&] { offset_us_ = rtc::wall_clock_micros() - frame.timestamp_us; });
    frame.timestamp_us += offset_us_;
    source_.capture_frame(frame);
  }
  const rtc::NativeVideoSource& source() const { return source_; }

 private:
  rtc::NativeVideoSource source_;
  std::once_flag rebased_;
  std::int64_t offset_us_ = 0;  // written once, under rebased_
};

class EngineSoundSink final : public SoundSink {
 public:
  explicit EngineSoundSink(rtc::NativeAudioSource source) : source_(std::move(source)) {}

  // Called on a media thread of its own (the film's sound reader), never on
  // the runtime, so waiting here holds no worker.
  bool capture_frame(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint32_t channels,
                     std::uint32_t samples_per_channel) override {
    rtc::AudioFrame frame{{samples.begin(), samples.end()}, sample_rate, channels, samples_per_channel};
    std::promise<bool> taken;
    auto done = taken.get_future();
    // The coroutine runs on the runtime's executor while this thread blocks in done.get(); that
    // wait keeps taken, which the handler holds by reference, alive until the result is in. Both
    // an exception and an error result come back as false.
    boost::asio::co_spawn(rt::runtime().executor(), source_.capture_frame(std::move(frame)),
                          [&taken](std::exception_ptr failure, std::expected<void, rtc::RtcError> result) {
                            taken.set_value(!failure && result.has_value());
                          });
    return done.get();
  }
  void clear_buffer() override { source_.clear_buffer(); }
  const rtc::NativeAudioSource& source() const { return source_; }

 private:
  rtc::NativeAudioSource source_;
};

// A film's local listening as one of the mixer's playout sources.
class FilmPlayoutSource final : public rtc::PlayoutSource {
 public:
  explicit FilmPlayoutSource(std::shared_ptr<FilmMixerSource> source) : source_(std::move(source)) {}
  // remove_mixer_source makes the same conversion, so an ssrc above 2,147,483,647 turns into the
  // same negative number on both sides and still matches: 4,294,967,295 is -1 in each.
  std::int32_t ssrc() const override { return static_cast<std::int32_t>(source_->ssrc()); }
  std::uint32_t preferred_sample_rate() const override { return FilmMixerSource::preferred_sample_rate; }
  std::optional<rtc::AudioFrame> get_audio_frame(std::uint32_t target_sample_rate) override {
    auto frame = source_->get_audio_frame(target_sample_rate);
    if (!frame) return std::nullopt;
    return rtc::AudioFrame{std::move(frame->samples), frame->sample_rate, frame->channels, frame->samples_per_channel};
  }

 private:
  std::shared_ptr<FilmMixerSource> source_;
};

class EngineMediaHost final : public MediaHost {
 public:
  std::shared_ptr<VideoSink> video_source(std::uint32_t width, std::uint32_t height, bool screencast) override {
    return std::make_shared<EngineVideoSink>(
        rtc::NativeVideoSource({width, height}, screencast, rt::runtime().executor()));
  }
  std::shared_ptr<SoundSink> audio_source(std::uint32_t sample_rate, std::uint32_t channels,
                                          std::uint32_t queue_ms) override {
    return std::make_shared<EngineSoundSink>(rtc::NativeAudioSource({}, sample_rate, channels, queue_ms));
  }
  std::shared_ptr<PreviewSink> preview_feed() override { return std::make_shared<VideoFeed>(); }
  void add_mixer_source(std::shared_ptr<FilmMixerSource> source) override {
    rtc::add_playout_source(std::make_shared<FilmPlayoutSource>(std::move(source)));
  }
  void ensure_mixer_playout() override { rtc::ensure_playout(); }
  void remove_mixer_source(std::uint32_t ssrc) override {
    rtc::remove_playout_source(static_cast<std::int32_t>(ssrc));
  }
};

}  // namespace

std::shared_ptr<MediaHost> engine_media_host() {
  // A local static is built on the first call, and only once even when several threads make that
  // call together.
  static const auto host = std::make_shared<EngineMediaHost>();
  return host;
}

std::optional<rtc::NativeVideoSource> native_video_source(const VideoSink& sink) {
  // The cast tells an engine sink from other implementations of VideoSink, which give none. The
  // result holds a copy of the source object, not a reference into the sink.
  if (const auto* engine = dynamic_cast<const EngineVideoSink*>(&sink)) return engine->source();
  return std::nullopt;
}

std::optional<rtc::NativeAudioSource> native_audio_source(const SoundSink& sink) {
  if (const auto* engine = dynamic_cast<const EngineSoundSink*>(&sink)) return engine->source();
  return std::nullopt;
}

std::expected<std::unique_ptr<Camera>, std::string> start_system_camera(std::optional<std::string> id,
                                                                        std::shared_ptr<VideoFeed> preview,
                                                                        bool mirror, bool hd) {
  return camera::start_camera(*engine_media_host(), system_cameras(), id, std::move(preview), mirror, hd);
}

}  // namespace kest::call
