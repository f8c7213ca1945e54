#pragma once
// Texts of the pre-join screen, the ask banner and the lobby card that
// depend on the meeting state. Pure.

#include <string>
#include <string_view>

namespace kest::meeting {

// "THEATER · READY TO JOIN?" or "READY TO JOIN?".
std::string prejoin_heading(bool theater);
// "Joining…" while joining, else by ownership and theater.
std::string join_button_label(bool joining, bool owner, bool theater);
// "Hosted by <host> · ID <pretty>".
std::string host_line(std::string_view host, std::string_view pretty);
// Under the avatar of the preview card.
std::string preview_placeholder_text(bool camera_on);

// The host's ask: only the exact word "video" asks for the camera.
struct AskTexts {
  std::string message;
  std::string button;
  bool camera = false;
};
AskTexts ask_texts(std::string_view word);

// The lobby detail while waiting: the server's text, or the default.
std::string waiting_detail(std::string_view text);

}  // namespace kest::meeting
