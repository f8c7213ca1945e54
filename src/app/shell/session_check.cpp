/*
 * Greets the saved server with its stored cookies and turns the answer into a login, or into none
 * when the user must sign in again.
 */
#include "app/shell/session_check.hpp"

#include <utility>

#include "core/rt/runtime.hpp"

namespace kest::app {

std::optional<portal::Login> login_after_greeting(const std::expected<api::Hello, api::ApiError>& answer,
                                                  const store::SavedServer& saved, const api::ApiClient& client) {
  if (answer) {
    // A user who still has a temporary password is not let in from a saved session.
    if (answer->me && !answer->me->temporary_password) {
      return portal::Login{.server_name = answer->name, .user = *answer->me, .client = client};
    }
    return std::nullopt;
  }
  // Being offline does not sign the user out: the saved names and email stand in for the answer.
  // Other errors give no login.
  if (answer.error().is<api::ApiError::Unreachable>()) {
    api::Me user;
    user.name = saved.display_name;
    user.email = saved.email;
    return portal::Login{.server_name = saved.name, .user = std::move(user), .client = client};
  }
  return std::nullopt;
}

void run_saved_session_check(store::SavedServer saved, QObject* context,
                             std::function<void(std::optional<portal::Login>)> decided) {
  api::ApiClient client(saved.url, saved.jar);
  // The client is a by-value parameter, so the coroutine keeps its own copy after this function
  // returns. A capture would be lost with the lambda.
  auto greeting = [](api::ApiClient client) -> rt::asio::awaitable<std::expected<api::Hello, api::ApiError>> {
    co_return co_await client.hello();
  };
  rt::io(
      greeting(client), context,
      [saved = std::move(saved), client, decided = std::move(decided)](
          std::expected<api::Hello, api::ApiError> answer) { decided(login_after_greeting(answer, saved, client)); });
}

}  // namespace kest::app
