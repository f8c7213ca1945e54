#pragma once
// Leaving runs in the background: the "leave" (or "end") action, the absence
// report and Call::leave, each awaited before the next and each failure
// ignored. Nobody waits for these tasks while the program runs; when the
// meeting window was the last window, the program waits for them, briefly,
// before it exits.

#include <chrono>
#include <memory>
#include <string>

#include "call/call.hpp"
#include "core/api/api_client.hpp"

namespace kest::meeting {

// What to tell the server before the call is closed.
enum class Leaving {
  Leave,    // "leave", then {"here": false}
  EndAll,   // "end" alone
  Quietly,  // nothing: only the call is closed (a move to another room)
};

// Starts the leave task on the I/O runtime and returns at once. `call` may be
// null when only the server is told.
void start_leave_task(api::ApiClient client, std::string code, std::shared_ptr<call::Call> call, Leaving leaving);

// Waits until every leave task has ended or `within` ran out; true when none
// is left running.
bool wait_for_leave_tasks(std::chrono::milliseconds within);

// How long the program waits for leave tasks at exit.
inline constexpr std::chrono::milliseconds exit_leave_bound{2000};

}  // namespace kest::meeting
