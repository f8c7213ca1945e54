// The executor for channels the engine completes.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "core/rt/runtime.hpp"

namespace kest::rtc {

// The engine may complete after the waiting task's executor is gone, even
// while the process exits. The I/O runtime's context is never destroyed;
// the system context is, at exit, while the runtime's threads still run.
inline boost::asio::any_io_executor lasting_executor() { return rt::runtime().executor(); }

}  // namespace kest::rtc
