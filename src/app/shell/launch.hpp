#pragma once
// The launch step: everything the main window needs, then the main window
// with the root view, and the rule that the program ends with its last window.

namespace kest::app {

inline constexpr const char* application_id = "org.tovelin.Kest";

// Runs once on the UI thread after the Qt application exists.
void launch();

}  // namespace kest::app
