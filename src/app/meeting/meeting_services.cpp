#include "app/meeting/meeting_services.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "call/media/camera.hpp"
#include "call/media/engine_media_host.hpp"

namespace kest::meeting {
namespace {

MeetingServices& installed() {
  static MeetingServices services = MeetingServices::system();
  return services;
}

}  // namespace

MeetingServices MeetingServices::system() {
  return MeetingServices{
      .clock = MeetingClock::system(),
      .join_call = &call::join,
      .start_camera = &call::start_system_camera,
      .copy_text = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); },
  };
}

const MeetingServices& MeetingServices::global() { return installed(); }

void MeetingServices::install(MeetingServices services) { installed() = std::move(services); }

}  // namespace kest::meeting
