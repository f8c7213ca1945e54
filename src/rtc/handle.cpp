/*
 * Stops the process with a text such as "tried to read the object of a null shared handle of X".
 */
#include "rtc/handle.hpp"

#include <fmt/format.h>

#include "core/fatal.hpp"

namespace kest::rtc {

void null_handle_stop(std::string_view access, std::string_view kind, std::string_view type_name) {
  kest::fatal(fmt::format("tried to {} the object of a null {} handle of {}", access, kind, type_name));
}

}  // namespace kest::rtc
