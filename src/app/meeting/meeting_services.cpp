#include "app/meeting/meeting_services.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "call/media/camera.hpp"

namespace kest::meeting {
namespace {

// PLACEHOLDER until the call engine offers a camera start for the preview
// (its start needs the engine's video source): no camera starts.
std::expected<std::unique_ptr<call::Camera>, std::string> no_preview_camera(std::optional<std::string>,
                                                                            std::shared_ptr<call::VideoFeed>, bool,
                                                                            bool) {
  return std::unexpected(std::string(call::camera::none_found_text));
}

MeetingServices& installed() {
  static MeetingServices services = MeetingServices::system();
  return services;
}

}  // namespace

MeetingServices MeetingServices::system() {
  return MeetingServices{
      .clock = MeetingClock::system(),
      .join_call = &call::join,
      .start_camera = &no_preview_camera,
      .copy_text = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); },
  };
}

const MeetingServices& MeetingServices::global() { return installed(); }

void MeetingServices::install(MeetingServices services) { installed() = std::move(services); }

}  // namespace kest::meeting
