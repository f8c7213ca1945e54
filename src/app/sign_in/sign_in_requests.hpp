#pragma once
// The sign-in page's checks and requests, apart from its widgets: what the
// typed fields give (a request to send, or the text that says what is
// missing) and the network work each request does on the I/O runtime.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/api/api_client.hpp"

namespace kest::sign_in {

// The sample host name of the server input and of its message.
inline constexpr std::string_view sample_host = "kest.example.org";

// The texts of the page's own checks.
std::string server_address_text();  // "Enter the server's address, such as kest.example.org."
inline constexpr std::string_view fill_every_field_text = "Fill in every field.";
inline constexpr std::string_view email_and_password_text = "Enter your email and password.";
inline constexpr std::string_view choose_password_text = "Choose a password.";
inline constexpr std::string_view passwords_differ_text = "Passwords don't match.";
inline constexpr std::string_view forgot_needs_text =
    "Enter the server's address and your email, then press Forgot your password? again.";

// The form's fields as typed: server, name and e-mail trimmed, the password
// exactly as typed.
struct SignInForm {
  std::string server;
  std::string name;
  std::string email;
  std::string password;
  bool creating = false;  // create an account rather than sign in
};

struct SignInRequest {
  std::string address;  // the server's base address
  std::string name;
  std::string email;
  std::string password;
  bool creating = false;
};

// The request a sign-in or create-account submit sends, or the text to show.
// The address is checked first, then the fields; a password of white space
// only counts as empty but is otherwise sent as typed.
std::expected<SignInRequest, std::string> check_sign_in(const SignInForm& form);

struct ForgotRequest {
  std::string address;
  std::string email;
};
std::expected<ForgotRequest, std::string> check_forgot(std::string_view server, std::string email);

// The body of the new-password request ({"current", "new"} in this order) or
// the text to show. The confirmation must equal the new password byte for byte.
std::expected<api::Json, std::string> check_new_password(const std::string& current, const std::string& fresh,
                                                         const std::string& confirm);

// What a successful sign-in gives besides its client: the server's name and
// the signed-in user.
struct SignedIn {
  std::string server_name;
  api::Me user;
};

// ---- I/O runtime work; each holds its own copies ----

// Greets the server (which gives `client` its CSRF token), then signs in or
// creates the account; the answer's "me" is the user and its "csrf" the token.
boost::asio::awaitable<std::expected<SignedIn, api::ApiError>> sign_in_task(api::ApiClient client,
                                                                            SignInRequest request);
// Greets the server, then asks for a reset: the answer's message, or "".
boost::asio::awaitable<std::expected<std::string, api::ApiError>> forgot_task(api::ApiClient client, std::string email);
// Posts the new password; the answer's content is not used.
boost::asio::awaitable<std::expected<void, api::ApiError>> new_password_task(api::ApiClient client, api::Json body);

}  // namespace kest::sign_in
