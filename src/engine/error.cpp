/*
 * Maps each error type to a fixed upper-case name; the views point to string literals, so they
 * stay valid for the whole program.
 */
#include "engine/error.hpp"

namespace kest::engine {

std::string_view error_type_name(RtcErrorType type) {
  switch (type) {
    case RtcErrorType::UnsupportedOperation:
      return "UNSUPPORTED_OPERATION";
    case RtcErrorType::UnsupportedParameter:
      return "UNSUPPORTED_PARAMETER";
    case RtcErrorType::InvalidParameter:
      return "INVALID_PARAMETER";
    case RtcErrorType::InvalidRange:
      return "INVALID_RANGE";
    case RtcErrorType::SyntaxError:
      return "SYNTAX_ERROR";
    case RtcErrorType::InvalidState:
      return "INVALID_STATE";
    case RtcErrorType::InvalidModification:
      return "INVALID_MODIFICATION";
    case RtcErrorType::NetworkError:
      return "NETWORK_ERROR";
    case RtcErrorType::ResourceExhausted:
      return "RESOURCE_EXHAUSTED";
    case RtcErrorType::InternalError:
      return "INTERNAL_ERROR";
    case RtcErrorType::OperationErrorWithData:
      return "OPERATION_ERROR_WITH_DATA";
  }
  // Reached only by a value that matches no enumerator, such as a number cast to the type: the
  // enumerators run from 1 to 11, so 0 or 12 ends here.
  return "UNKNOWN";
}

}  // namespace kest::engine
