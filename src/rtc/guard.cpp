/*
 * Logs the entry's label and the failure's cause, then stops the process with a text that names
 * only the label.
 */
#include "rtc/guard.hpp"

#include <string>

#include "core/fatal.hpp"
#include "core/log/log.hpp"

namespace kest::rtc {

void callback_failed(std::string_view label, std::string_view what) {
  kest::log::error("libwebrtc", "{} failed: {}", label, what);
  std::string text = "panic in ffi function ";
  text.append(label).append(", aborting.");
  kest::fatal(text);
}

}  // namespace kest::rtc
