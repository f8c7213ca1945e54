#pragma once
// The media sources' host in the program: native video and audio sources of
// the typed wrapper (which the call publishes), picture feeds for previews,
// and the process-wide playout mixer.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "call/media/media_host.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/video_source.hpp"

namespace kest::call {

class Camera;
class VideoFeed;

// One host for the process; its sources' keep-alive pictures run on the I/O
// runtime.
std::shared_ptr<MediaHost> engine_media_host();

// The wrapper's source behind a sink the engine host made; none for any
// other sink.
std::optional<rtc::NativeVideoSource> native_video_source(const VideoSink& sink);
std::optional<rtc::NativeAudioSource> native_audio_source(const SoundSink& sink);

// The program's camera start: the device `id` (else the first listed) of the
// system's cameras, its pictures into `preview` and into an engine source.
// Blocks until the device is open or has failed.
std::expected<std::unique_ptr<Camera>, std::string> start_system_camera(std::optional<std::string> id,
                                                                        std::shared_ptr<VideoFeed> preview,
                                                                        bool mirror, bool hd);

}  // namespace kest::call
