/*
 * Checks what was typed on the sign-in page and talks to the server about it. The check functions
 * run first, without any network access, and return either a cleaned request or the text to show
 * the user. The task coroutines then carry out the request and pass on the first error they meet.
 * They take their arguments by value, so these stay alive while a coroutine is suspended.
 */
#include "app/sign_in/sign_in_requests.hpp"

#include <utility>

#include "app/ui/display_name.hpp"
#include "core/links/links.hpp"
#include "core/text/utf8.hpp"

namespace kest::sign_in {
namespace {

// Nothing but white space: such a password counts as empty (it is still sent
// exactly as typed when it is not).
bool blank(std::string_view text) { return text::trim(text::decode_utf8_lossy(text)).empty(); }

}  // namespace

std::string server_address_text() { return "Enter the server's address, such as " + std::string(sample_host) + "."; }

// The first failure decides the text: address, then missing fields, then the name's length. The
// name matters only when creating an account. A password of three spaces counts as missing, while
// " a " passes and is kept unchanged.
std::expected<SignInRequest, std::string> check_sign_in(const SignInForm& form) {
  std::optional<std::string> address = links::normalize_server(form.server);
  if (!address) return std::unexpected(server_address_text());
  const bool missing = form.email.empty() || blank(form.password) || (form.creating && form.name.empty());
  if (missing) return std::unexpected(std::string(form.creating ? fill_every_field_text : email_and_password_text));
  if (form.creating && ui::name_too_long(form.name)) return std::unexpected(ui::name_too_long_text());
  return SignInRequest{std::move(*address), form.name, form.email, form.password, form.creating};
}

std::expected<ForgotRequest, std::string> check_forgot(std::string_view server, std::string email) {
  std::optional<std::string> address = links::normalize_server(server);
  // Both failures share one text, as it covers everything the reset needs.
  if (!address || email.empty()) return std::unexpected(std::string(forgot_needs_text));
  return ForgotRequest{std::move(*address), std::move(email)};
}

std::expected<api::Json, std::string> check_new_password(const std::string& current, const std::string& fresh,
                                                         const std::string& confirm) {
  if (blank(fresh)) return std::unexpected(std::string(choose_password_text));
  // Compared exactly, so even a trailing space makes the two differ.
  if (confirm != fresh) return std::unexpected(std::string(passwords_differ_text));
  api::Json body = api::Json::object();
  body["current"] = current;
  body["new"] = fresh;
  return body;
}

boost::asio::awaitable<std::expected<SignedIn, api::ApiError>> sign_in_task(api::ApiClient client,
                                                                            SignInRequest request) {
  auto hello = co_await client.hello();
  // A failed greeting ends the task before the e-mail and password are sent. A good one also
  // supplies the server name for the result.
  if (!hello) co_return std::unexpected(std::move(hello.error()));
  // Two statements: g++ 12 miscompiles co_await inside a conditional expression.
  std::expected<api::Me, api::ApiError> me = std::unexpected(api::ApiError::Unreachable{});
  if (request.creating) {
    me = co_await client.sign_up(std::move(request.name), std::move(request.email), std::move(request.password));
  } else {
    me = co_await client.sign_in(std::move(request.email), std::move(request.password));
  }
  if (!me) co_return std::unexpected(std::move(me.error()));
  co_return SignedIn{std::move(hello->name), std::move(*me)};
}

boost::asio::awaitable<std::expected<std::string, api::ApiError>> forgot_task(api::ApiClient client,
                                                                              std::string email) {
  // Greets first here too, so the e-mail goes out only after the server has answered.
  auto hello = co_await client.hello();
  if (!hello) co_return std::unexpected(std::move(hello.error()));
  co_return co_await client.forgot_password(std::move(email));
}

boost::asio::awaitable<std::expected<void, api::ApiError>> new_password_task(api::ApiClient client, api::Json body) {
  auto answer = co_await client.post_json("/account/password", std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Only success matters to the caller, so the answer's body is dropped.
  co_return std::expected<void, api::ApiError>{};
}

}  // namespace kest::sign_in
