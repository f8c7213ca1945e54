#pragma once
// The check of a saved sign-in at start: the saved server is greeted with the
// saved cookies and the answer decides between the portal and the welcome
// screen. Nothing of it is shown to the user.

#include <expected>
#include <functional>
#include <optional>

#include <QObject>

#include "app/portal/login.hpp"
#include "app/store/store.hpp"
#include "core/api/api_client.hpp"

namespace kest::app {

// The decision on the greeting's answer: a `Login` when the portal opens
// (signed in without a temporary password: from the greeting; unreachable:
// from the saved sign-in), none when the welcome screen shows.
std::optional<portal::Login> login_after_greeting(const std::expected<api::Hello, api::ApiError>& answer,
                                                  const store::SavedServer& saved, const api::ApiClient& client);

// Greets `saved`'s server on the I/O runtime and hands the decision to
// `decided` on the UI thread; nothing is handed when `context` is gone by then.
void run_saved_session_check(store::SavedServer saved, QObject* context,
                             std::function<void(std::optional<portal::Login>)> decided);

}  // namespace kest::app
