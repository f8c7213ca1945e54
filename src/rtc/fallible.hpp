#pragma once
// How the typed side receives the outcome of engine-side work: a fallible
// operation's failure text, or a completion's error record.

#include <expected>
#include <string>
#include <type_traits>

#include "rtc/rtc_error.hpp"
#include "core/text/utf8.hpp"

namespace kest::rtc {

// Runs an engine-side operation that may fail: any standard exception becomes
// its failure text (invalid UTF-8 repaired).
template <typename Operation>
auto call_fallible(Operation&& operation) -> std::expected<decltype(operation()), std::string> {
  try {
    if constexpr (std::is_void_v<decltype(operation())>) {
      operation();
      return {};
    } else {
      return operation();
    }
  } catch (const std::exception& e) {
    return std::unexpected(text::valid_utf8(e.what()));
  }
}

// A completion's outcome: success for type NONE, whatever the message.
inline std::expected<void, RtcError> completion_outcome(const bridge::RtcError& record) {
  if (record.error_type == bridge::NONE) return {};
  return std::unexpected(typed_rtc_error(record));
}

}  // namespace kest::rtc
