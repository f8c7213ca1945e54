/*
 * Picks the wording for meeting screens from a few flags or words, with a fixed text for each case
 * and no state kept between calls.
 */
#include "app/meeting/stage/screen_texts.hpp"

namespace kest::meeting {

std::string prejoin_heading(bool theater) {
  return theater ? "THEATER \u00B7 READY TO JOIN?" : "READY TO JOIN?";
}

// Joining is tested first, so an owner who is joining sees "Joining…" too, in a theater or not.
std::string join_button_label(bool joining, bool owner, bool theater) {
  if (joining) return "Joining\u2026";
  if (owner) return theater ? "Open the theater" : "Start meeting";
  return theater ? "Join the theater" : "Join";
}

std::string host_line(std::string_view host, std::string_view pretty) {
  std::string line = "Hosted by ";
  line += host;
  line += " \u00B7 ID ";
  line += pretty;
  return line;
}

std::string preview_placeholder_text(bool camera_on) {
  return camera_on ? "Starting your camera\u2026" : "Your camera is off";
}

// Any other word, including an empty one or "Video", falls through to the unmute request.
AskTexts ask_texts(std::string_view word) {
  if (word == "video") return {"The host asks you to start your video", "Start video", true};
  return {"The host asks you to unmute", "Unmute", false};
}

std::string waiting_detail(std::string_view text) {
  return text.empty() ? std::string("The host will let you in soon.") : std::string(text);
}

}  // namespace kest::meeting
