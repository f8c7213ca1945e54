/*
 * Carries sound into the engine by two routes. NativeAudioSource pushes PCM: capture_frame()
 * either hands over one 10 ms block directly or, with a queue, feeds the data in chunks and waits
 * for each to be accepted. For local playout the direction is reversed: add_playout_source() wraps
 * a PlayoutSource in a MixerSource, and the mixer pulls blocks from it at the rate it asks for.
 */
#include "rtc/audio_source.hpp"

#include <algorithm>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/fatal.hpp"
#include "rtc/bridge/audio_mixer.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"
#include "rtc/lasting_executor.hpp"

namespace kest::rtc {

namespace asio = boost::asio;

namespace {

std::unexpected<RtcError> capture_error(std::string message) {
  return std::unexpected(RtcError{RtcErrorType::InvalidState, std::move(message)});
}

// The mixer's view of a playout source.
class MixerSource final : public bridge::AudioMixerSourceWrapper {
 public:
  explicit MixerSource(std::shared_ptr<PlayoutSource> source) : source_(std::move(source)) {}

  std::int32_t get_audio_frame_with_info(std::int32_t sample_rate, engine::AudioFrame& native) override {
    return guarded("rtc_sys::audio_mixer::ffi::AudioMixerSourceWrapper::get_audio_frame_with_info", [&] {
      auto frame = source_->get_audio_frame(static_cast<std::uint32_t>(sample_rate));
      // The return value tells the mixer what it got: 1 for no frame, with the native frame left
      // untouched, and 0 for a filled one.
      if (!frame) return 1;
      if (frame->sample_rate != static_cast<std::uint32_t>(sample_rate))
        kest::fatal("sample rate must match target_sample_rate");
      if (frame->samples_per_channel != frame->sample_rate / 100) kest::fatal("frame must contain 10ms of samples");
      // At 48000 Hz in stereo, 10 ms is 480 samples per channel, so the data must hold 960 values.
      // These checks come before the copy because it relies on the stated sizes matching the data.
      if (frame->data.size() != std::size_t(frame->sample_rate / 100) * frame->num_channels)
        kest::fatal("slice must contain 10ms of samples");
      bridge::update_audio_frame(native, 0, frame->data, frame->samples_per_channel,
                                 static_cast<std::int32_t>(frame->sample_rate), frame->num_channels);
      return 0;
    });
  }
  std::int32_t ssrc() const override {
    return guarded("rtc_sys::audio_mixer::ffi::AudioMixerSourceWrapper::ssrc", [&] { return source_->ssrc(); });
  }
  std::int32_t preferred_sample_rate() const override {
    return guarded("rtc_sys::audio_mixer::ffi::AudioMixerSourceWrapper::preferred_sample_rate",
                   [&] { return static_cast<std::int32_t>(source_->preferred_sample_rate()); });
  }

 private:
  std::shared_ptr<PlayoutSource> source_;
};

}  // namespace

// The queue size is counted in interleaved values over all channels: 48000 Hz, 2 channels and 100
// ms give 480 * 2 * 10 = 9600. Dividing first is exact only for rates that are multiples of 100
// and times that are multiples of 10.
NativeAudioSource::NativeAudioSource(AudioSourceOptions options, std::uint32_t sample_rate, std::uint32_t num_channels,
                                     std::uint32_t queue_size_ms)
    : handle_(std::make_shared<bridge::AudioTrackSource>(
          engine::AudioOptions{options.echo_cancellation, options.noise_suppression, options.auto_gain_control},
          static_cast<int>(sample_rate), static_cast<int>(num_channels), static_cast<int>(queue_size_ms))),
      sample_rate_(sample_rate),
      num_channels_(num_channels),
      queue_size_samples_(sample_rate / 100 * num_channels * (queue_size_ms / 10)) {}

// The frame is taken by value, so the spans made from it below stay valid while the coroutine is
// suspended.
asio::awaitable<std::expected<void, RtcError>> NativeAudioSource::capture_frame(AudioFrame frame) const {
  // Copies, so that the wait does not depend on this object.
  const auto handle = handle_;
  const std::uint32_t rate = sample_rate_;
  const std::uint32_t channels = num_channels_;
  const std::uint32_t queue = queue_size_samples_;
  if (frame.sample_rate != rate || frame.num_channels != channels)
    co_return capture_error("sample_rate and num_channels don't match");
  auto& source = take(handle);
  if (queue == 0) {
    // Zero is tested first to keep the remainder from dividing by zero. Zero channels also make
    // the queue size zero, so such a source ends up here and never reaches the division in the
    // loop.
    if (channels == 0 || frame.data.size() % channels != 0)
      co_return capture_error("frame.data length not divisible by channel count");
    const std::size_t frames = frame.data.size() / channels;
    if (frames != rate / 100)
      co_return capture_error(
          fmt::format("direct capture requires 10ms frames: got {} frames, expected {}", frames, rate / 100));
    if (!source.capture_frame(frame.data, static_cast<int>(rate), static_cast<int>(channels), frames, {}))
      co_return capture_error("failed to capture frame without buffering");
    co_return std::expected<void, RtcError>();
  }
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  const std::span<const std::int16_t> all(frame.data);
  // Chunks hold at most one queue's worth: with a queue of 9600, 24000 values go as 9600, 9600 and
  // 4800. An empty frame skips the loop and succeeds.
  for (std::size_t at = 0; at < all.size(); at += queue) {
    const auto chunk = all.subspan(at, std::min<std::size_t>(queue, all.size() - at));
    // Room for one message lets the completion arrive before the wait below has begun; it is
    // stored, not lost. The callback shares ownership of the channel, so it can still fire if this
    // coroutine is gone.
    auto done = std::make_shared<Done>(lasting_executor(), 1);
    if (!source.capture_frame(chunk, static_cast<int>(rate), static_cast<int>(channels), chunk.size() / channels,
                              [done] { done->try_send(boost::system::error_code()); }))
      co_return capture_error("failed to capture frame");
    // The next chunk isn't offered until this one's callback has run, which is what slows a fast
    // producer down.
    co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::expected<void, RtcError>();
}

void NativeAudioSource::clear_buffer() const { take(handle_).clear_buffer(); }

void add_playout_source(std::shared_ptr<PlayoutSource> source) {
  // The bridge gets sole ownership of the wrapper, and the wrapper shares the source, so the
  // source lives at least as long as the wrapper.
  bridge::add_mixer_source(std::make_unique<MixerSource>(std::move(source)));
}

void ensure_playout() { bridge::ensure_mixer_playout(); }

void remove_playout_source(std::int32_t ssrc) { bridge::remove_mixer_source(ssrc); }

}  // namespace kest::rtc
