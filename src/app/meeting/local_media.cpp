/*
 * Forwards device and effect choices to the call's platform audio, which is fetched anew on each
 * use and may be absent, and builds the invite link. Selecting a device without audio is reported
 * as an error, whereas applying effects then does nothing.
 */
#include "app/meeting/local_media.hpp"

#include "core/links/percent.hpp"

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
  // Effects are independent: one that is unavailable or refused does not keep the later ones from
  // being set.
  for (const auto& [effect, on] : effects)
    if (audio->effect_available(effect)) (void)audio->enable_effect(effect, on);
}

std::string invite_link(const std::string& server, const std::string& code, const std::string& passcode) {
  std::string link = server + "/j/" + code;
  // "&", "#", "+" and spaces would otherwise end or change the passcode for
  // the joiner.
  if (!passcode.empty()) link += "?pwd=" + links::percent_encode_component(passcode);
  return link;
}

}  // namespace kest::meeting
