/*
 * Chooses a video encoder for a format, which may pin a backend through a parameter.
 * InternalVideoEncoderFactory combines the software encoders with a list of backend entries: it
 * merges their formats, tries the pinned backend first and otherwise picks one itself.
 * VideoEncoderFactory, on top of it, puts each real encoder into a VideoEncoderWrapper, which
 * restores presentation timestamps on encoded images. Pre-encoded pass-through is kept apart
 * throughout: it is used only when pinned and is never wrapped.
 */
#include "rtc/bridge/video_encoder_factory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/text/ascii.hpp"

#include "engine/logging.hpp"
#include "rtc/bridge/encoded_video_frame_buffer.hpp"
#include "rtc/bridge/passthrough_encoder.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kVideoEncoderFactoryFile = "src/video_encoder_factory.cpp";

template <typename... Args>
void log(engine::LoggingSeverity severity, fmt::format_string<Args...> format, Args&&... args) {
  engine::logging::log(severity, kVideoEncoderFactoryFile, format, std::forward<Args>(args)...);
}

// Hardware itself is not in the family: it is the request for any of these three, not the backend
// of one encoder.
bool is_hardware_family(VideoEncoderBackend backend) {
  return backend == VideoEncoderBackend::Nvenc || backend == VideoEncoderBackend::Vaapi ||
         backend == VideoEncoderBackend::VideoToolbox;
}

// Only logs; the variable has no influence on which encoder is chosen. Nothing is logged when it
// is unset.
void report_preferred_hardware_encoder() {
  const char* value = std::getenv("LIVEKIT_PREFERRED_HW_ENCODER");
  if (!value) return;
  const std::string_view preference = value;
  if (preference == "nvenc") {
    log(engine::LoggingSeverity::Warning,
        "LIVEKIT_PREFERRED_HW_ENCODER=nvenc requested, but NVENC support is not compiled in; falling back to other "
        "encoders.");
  } else if (preference == "vaapi") {
    log(engine::LoggingSeverity::Warning,
        "LIVEKIT_PREFERRED_HW_ENCODER=vaapi requested, but VAAPI support is not compiled in; falling back to other "
        "encoders.");
  } else {
    log(engine::LoggingSeverity::Warning,
        "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"{}\"; expected \"nvenc\" or \"vaapi\".", preference);
  }
}

// Looks at the first `count` entries only, so a caller can leave out those it appended itself.
bool listed_by_name(const std::vector<engine::SdpVideoFormat>& formats, std::size_t count, std::string_view name) {
  return std::any_of(formats.begin(), formats.begin() + static_cast<std::ptrdiff_t>(count),
                     [&](const auto& listed) { return same_codec_name(listed.name, name); });
}

}  // namespace

// The parameter only steers this factory's choice; it is removed so that format matching and the
// chosen encoder see the plain codec format.
engine::SdpVideoFormat without_video_encoder_backend(engine::SdpVideoFormat format) {
  format.parameters.erase(std::string(kEncoderBackendParameter));
  return format;
}

// H265 and HEVC are two names of one codec, so "hevc" and "H265" match, while other names must be
// equal apart from case.
bool same_codec_name(std::string_view a, std::string_view b) {
  auto is_h265 = [&](std::string_view name) {
    return text::equal_ignoring_case(name, "H265") || text::equal_ignoring_case(name, "HEVC");
  };
  return text::equal_ignoring_case(a, b) || (is_h265(a) && is_h265(b));
}

InternalVideoEncoderFactory::InternalVideoEncoderFactory() {
  // The only entry added here, so the loops over backends_ that skip Preencoded find no encoder
  // until a hardware entry is added as well.
  backends_.push_back({VideoEncoderBackend::Preencoded, std::make_unique<PassthroughVideoEncoderFactory>()});
  report_preferred_hardware_encoder();
}

// Hardware selects every entry of the hardware family, any other value just its own entries. The
// pointers lead into backends_, so they hold only while that vector is not changed.
std::vector<const InternalVideoEncoderFactory::Backend*> InternalVideoEncoderFactory::entries_for(
    VideoEncoderBackend backend) const {
  std::vector<const Backend*> out;
  for (const auto& entry : backends_) {
    if (entry.backend == backend || (backend == VideoEncoderBackend::Hardware && is_hardware_family(entry.backend)))
      out.push_back(&entry);
  }
  return out;
}

std::vector<engine::SdpVideoFormat> InternalVideoEncoderFactory::get_supported_formats() const {
  auto formats = software_.get_supported_formats();
  for (const auto& entry : backends_) {
    if (entry.backend == VideoEncoderBackend::Preencoded) continue;
    auto more = entry.factory->get_supported_formats();
    formats.insert(formats.end(), more.begin(), more.end());
  }
  // Pass-through formats come last and only for codecs not yet listed. The list grows during the
  // loop, so a second pass-through format of the same codec name is left out as well.
  for (const auto* entry : entries_for(VideoEncoderBackend::Preencoded)) {
    for (auto& format : entry->factory->get_supported_formats()) {
      if (!listed_by_name(formats, formats.size(), format.name)) formats.push_back(std::move(format));
    }
  }
  return formats;
}

std::vector<engine::SdpVideoFormat> InternalVideoEncoderFactory::get_implementations() const {
  std::vector<engine::SdpVideoFormat> formats;
  for (const auto& entry : backends_) {
    if (entry.backend == VideoEncoderBackend::Preencoded) continue;
    for (const auto& format : entry.factory->get_implementations()) {
      formats.push_back(with_video_encoder_backend(format, entry.backend));
      // A hardware format is listed twice, under its own backend and under the general one: an
      // Nvenc format appears once as Nvenc and once as Hardware.
      if (is_hardware_family(entry.backend))
        formats.push_back(with_video_encoder_backend(format, VideoEncoderBackend::Hardware));
    }
  }
  for (const auto& format : software_.get_supported_formats())
    formats.push_back(with_video_encoder_backend(format, VideoEncoderBackend::Software));
  // Fixes the count before pass-through formats are added. They are compared with real encoders
  // only, so several pass-through formats of one codec can all stay, unlike in
  // get_supported_formats.
  const std::size_t before = formats.size();
  for (const auto* entry : entries_for(VideoEncoderBackend::Preencoded)) {
    for (auto& format : entry->factory->get_implementations()) {
      if (!listed_by_name(formats, before, format.name)) formats.push_back(std::move(format));
    }
  }
  return formats;
}

// Pass-through does no encoding, so the codec name alone decides; for real encoders the engine's
// own comparison of the two formats applies.
bool InternalVideoEncoderFactory::pinned_matches(const Backend& entry, const engine::SdpVideoFormat& listed,
                                                 const engine::SdpVideoFormat& format) const {
  if (entry.backend == VideoEncoderBackend::Preencoded) return same_codec_name(listed.name, format.name);
  return listed.is_same_codec(format);
}

std::unique_ptr<engine::VideoEncoder> InternalVideoEncoderFactory::create_pinned(
    const engine::Environment& env, VideoEncoderBackend backend, const engine::SdpVideoFormat& format) const {
  for (const auto* entry : entries_for(backend)) {
    for (const auto& listed : entry->factory->get_supported_formats()) {
      if (!pinned_matches(*entry, listed, format)) continue;
      // The encoder is created with the requested format, not the listed one, so its parameters
      // are kept. A null result does not end the search: the next match is tried.
      if (auto encoder = entry->factory->create(env, format)) return encoder;
    }
  }
  return nullptr;
}

std::unique_ptr<engine::VideoEncoder> InternalVideoEncoderFactory::create(const engine::Environment& env,
                                                                          const engine::SdpVideoFormat& requested) {
  // Must be read from `requested`, because the next line removes the parameter.
  const auto backend = read_video_encoder_backend(requested);
  const auto format = without_video_encoder_backend(requested);
  // Dereferences `backend`, so it may be called only in branches where a backend was requested.
  auto fall_back_warning = [&] {
    log(engine::LoggingSeverity::Warning,
        "Requested video encoder backend {} is unavailable for {}; falling back to another compatible encoder.",
        video_encoder_backend_name(*backend), format.name);
  };
  if (backend == VideoEncoderBackend::Software) {
    // The software factory is given the listed format that matched, not the requested one. If
    // there is no match or creation fails, the automatic choice below takes over after a warning.
    if (auto matched = engine::fuzzy_match_sdp_video_format(software_.get_supported_formats(), format)) {
      if (auto encoder = software_.create(env, *matched)) return encoder;
    }
    fall_back_warning();
  } else if (backend) {
    if (auto encoder = create_pinned(env, *backend, format)) return encoder;
    // No fallback here: a sender that pins pass-through supplies access units that are already
    // encoded, and VideoEncoderWrapper would drop each of them.
    if (backend == VideoEncoderBackend::Preencoded) {
      log(engine::LoggingSeverity::Error,
          "Pre-encoded pass-through encoder is unavailable for {}; refusing to fall back to a real encoder.",
          format.name);
      return nullptr;
    }
    fall_back_warning();
  }
  // The automatic choice: the first hardware entry of the codec decides, then software.
  for (const auto& entry : backends_) {
    if (entry.backend == VideoEncoderBackend::Preencoded) continue;
    // The entry's answer is final even when it is null; software is tried only if no entry lists
    // the codec.
    if (format.is_codec_in_list(entry.factory->get_supported_formats())) return entry.factory->create(env, format);
  }
  if (auto matched = engine::fuzzy_match_sdp_video_format(software_.get_supported_formats(), format))
    return software_.create(env, *matched);
  log(engine::LoggingSeverity::Error, "No VideoEncoder found for {}", format.name);
  return nullptr;
}

engine::CodecSupport InternalVideoEncoderFactory::query_codec_support(
    const engine::SdpVideoFormat& requested, std::optional<std::string> scalability_mode) const {
  const auto backend = read_video_encoder_backend(requested);
  const auto format = without_video_encoder_backend(requested);
  const auto software_formats = software_.get_supported_formats();
  const auto matched = engine::fuzzy_match_sdp_video_format(software_formats, format);
  // A pinned software backend that does not support the mode falls through to the general answer,
  // just as create falls back to another encoder.
  if (backend == VideoEncoderBackend::Software && matched) {
    auto answer = software_.query_codec_support(*matched, scalability_mode);
    if (answer.is_supported) return answer;
  } else if (backend && backend != VideoEncoderBackend::Software) {
    for (const auto* entry : entries_for(*backend)) {
      for (const auto& listed : entry->factory->get_supported_formats())
        if (pinned_matches(*entry, listed, format)) return {true, true};
    }
  }
  // Without a pinned match, software is asked first and the hardware entries only if it says no.
  // With no matching software format the answer starts as the default, unsupported one.
  auto answer = matched ? software_.query_codec_support(*matched, scalability_mode) : engine::CodecSupport{};
  if (answer.is_supported) return answer;
  for (const auto& entry : backends_) {
    if (entry.backend != VideoEncoderBackend::Preencoded &&
        format.is_codec_in_list(entry.factory->get_supported_formats()))
      return {true, true};
  }
  return answer;
}

// Collects the formats of the chosen backends and reduces them to one name per codec, in the order
// first seen. Auto covers everything but pass-through, which has to be asked for by its own value.
std::vector<std::string> InternalVideoEncoderFactory::supported_codec_names(VideoEncoderBackend backend) const {
  std::vector<engine::SdpVideoFormat> formats;
  auto add_entries = [&](auto&& selected) {
    for (const auto& entry : backends_) {
      if (selected(entry.backend)) {
        auto more = entry.factory->get_supported_formats();
        formats.insert(formats.end(), more.begin(), more.end());
      }
    }
  };
  auto add_software = [&] {
    auto more = software_.get_supported_formats();
    formats.insert(formats.end(), more.begin(), more.end());
  };
  switch (backend) {
    case VideoEncoderBackend::Auto:
      add_entries([](VideoEncoderBackend b) { return b != VideoEncoderBackend::Preencoded; });
      add_software();
      break;
    case VideoEncoderBackend::Software:
      add_software();
      break;
    case VideoEncoderBackend::Hardware:
      add_entries([](VideoEncoderBackend b) { return b == VideoEncoderBackend::Hardware || is_hardware_family(b); });
      break;
    // Pre-encoded and the single hardware backends select only their own entries, so a backend
    // that has none gives an empty list.
    default:
      add_entries([backend](VideoEncoderBackend b) { return b == backend; });
      break;
  }
  std::vector<std::string> names;
  for (const auto& format : formats) {
    if (std::ranges::any_of(names, [&](const auto& name) { return same_codec_name(name, format.name); })) continue;
    // H265 is the one spelling returned: VP9, VP9, HEVC and H265 become VP9 and H265.
    names.push_back(same_codec_name(format.name, "H265") ? std::string("H265") : format.name);
  }
  return names;
}

std::unique_ptr<engine::VideoEncoder> VideoEncoderFactory::create(const engine::Environment& env,
                                                                  const engine::SdpVideoFormat& format) {
  if (!format.is_codec_in_list(internal_.get_supported_formats())) return nullptr;
  auto encoder = internal_.create(env, format);
  // Pass-through encoders are returned bare, because the wrapper's encode drops the very frames
  // they take. A null encoder also leaves here, so the wrapper always has an inner one.
  if (!encoder || read_video_encoder_backend(format) == VideoEncoderBackend::Preencoded) return encoder;
  return std::make_unique<VideoEncoderWrapper>(std::move(encoder));
}

// Detaches this object from the inner encoder, which holds it as its callback, before the fields
// are destroyed.
VideoEncoderWrapper::~VideoEncoderWrapper() { release(); }

std::int32_t VideoEncoderWrapper::register_encode_complete_callback(engine::EncodedImageCallback* callback) {
  callback_ = callback;
  // The inner encoder gets this wrapper instead of the caller's callback, so that each image
  // passes through on_encoded_image. A null callback is passed on as null to detach it.
  return inner_->register_encode_complete_callback(callback ? this : nullptr);
}

std::int32_t VideoEncoderWrapper::release() {
  // The order matters: the inner encoder may still deliver images while it is released, and
  // on_encoded_image uses callback_ without a null check. So callback_ is cleared only after the
  // inner encoder has been released and detached.
  const std::int32_t result = inner_->release();
  inner_->register_encode_complete_callback(nullptr);
  callback_ = nullptr;
  std::lock_guard lock(mutex_);
  timestamps_.clear();
  return result;
}

std::int32_t VideoEncoderWrapper::encode(const engine::VideoFrame& frame,
                                         const std::vector<engine::VideoFrameType>* frame_types) {
  if (as_encoded_video_frame_buffer(frame.buffer.get())) {
    static std::atomic<bool> reported{false};
    // exchange returns the old value, so only the first such frame in the whole process logs,
    // whichever encoder it reaches.
    if (!reported.exchange(true))
      log(engine::LoggingSeverity::Warning,
          "Dropping pre-encoded access unit sent to a non pass-through encoder; waiting for the sender to switch onto "
          "the pass-through backend");
    // Reports success, so the caller does not take the dropped frame for an encoder failure.
    return engine::kVideoCodecOk;
  }
  if (frame.presentation_timestamp_us) {
    // Stored before encoding, since the encoder may deliver the image within its encode call. The
    // lock ends with this block for the same reason: on_encoded_image takes it too, and holding it
    // through the inner call would deadlock.
    std::lock_guard lock(mutex_);
    timestamps_.push_back({frame.rtp_timestamp, *frame.presentation_timestamp_us});
    // Images do not remove their stamps, so this limit is what bounds the list, oldest out first.
    if (timestamps_.size() > kTimestampLimit) timestamps_.pop_front();
  }
  return inner_->encode(frame, frame_types);
}

engine::EncodedImageCallback::Result VideoEncoderWrapper::on_encoded_image(const engine::EncodedImage& image,
                                                                           const engine::CodecSpecificInfo* info) {
  engine::EncodedImage copy = image;
  {
    std::lock_guard lock(mutex_);
    // Searches from the newest stamp, so if an RTP timestamp occurs twice the later frame wins.
    // The stamp stays in the list, so several images of one frame each find it.
    auto newest = std::find_if(timestamps_.rbegin(), timestamps_.rend(),
                               [&](const Stamp& stamp) { return stamp.rtp_timestamp == image.rtp_timestamp; });
    // Without a stamp the copy keeps whatever presentation timestamp the encoder gave it.
    if (newest != timestamps_.rend()) copy.presentation_timestamp_us = newest->presentation_timestamp_us;
  }
  return callback_->on_encoded_image(copy, info);
}

void VideoEncoderWrapper::on_dropped_frame(DropReason reason) {
  // Unlike on_encoded_image, this accepts that no callback is registered and then does nothing.
  if (callback_) callback_->on_dropped_frame(reason);
}

}  // namespace kest::rtc::bridge
