#include "app/meeting/local_media.hpp"

namespace kest::meeting {
namespace {

constexpr const char* no_audio = "No audio";

}  // namespace

std::expected<void, std::string> set_speaker_device(const call::Call& call, const std::string& device) {
  const auto audio = call.platform_audio();
  if (!audio) return std::unexpected(no_audio);
  return audio->select_playout_device(device);
}

std::expected<void, std::string> set_microphone_device(const call::Call& call, const std::string& device) {
  const auto audio = call.platform_audio();
  if (!audio) return std::unexpected(no_audio);
  return audio->select_recording_device(device);
}

void apply_builtin_processing(const call::Call& call, bool noise_suppression, bool echo_cancellation, bool auto_gain) {
  const auto audio = call.platform_audio();
  if (!audio) return;
  using Effect = call::PlatformAudio::Effect;
  const std::pair<Effect, bool> effects[] = {{Effect::NoiseSuppression, noise_suppression},
                                             {Effect::EchoCancellation, echo_cancellation},
                                             {Effect::GainControl, auto_gain}};
  for (const auto& [effect, on] : effects)
    if (audio->effect_available(effect)) (void)audio->enable_effect(effect, on);
}

std::string invite_link(const std::string& server, const std::string& code, const std::string& passcode) {
  std::string link = server + "/j/" + code;
  if (passcode.empty()) return link;
  // Every byte but the unreserved ones is escaped: "&", "#", "+" and spaces
  // would otherwise end or change the passcode for the joiner.
  link += "?pwd=";
  constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : passcode) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      link += c;
    } else {
      link += '%';
      link += hex[byte >> 4];
      link += hex[byte & 0xF];
    }
  }
  return link;
}

}  // namespace kest::meeting
