// Signing in, the password reset, signing out and the portal's lists.
#include <boost/asio/use_awaitable.hpp>

#include "core/api/api_client.hpp"

namespace kest::api {

namespace {

// The shared second half of sign_in and sign_up: both hand in their POST, and accept_sign_in makes
// the Me from the answer. The client is held by value so that it outlives the function that
// started the task.
Result<Me> sign_in_task(ApiClient self, Result<Json> request) {
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return self.accept_sign_in(std::move(*answer));
}

Result<std::string> forgot_password_task(Result<Json> request) {
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // An answer that is not an object, or lacks the key, gives null here. The check below turns that
  // and any other non-string into an empty text, so a successful request without a message is
  // still a success.
  Json message = take_member(*answer, "message");
  co_return message.is_string() ? message.get<std::string>() : std::string();
}

}  // namespace

Result<Me> ApiClient::sign_in(std::string email, std::string password) const {
  return sign_in_task(
      *this, post_json("/api/v1/sign-in", Json{{"email", std::move(email)}, {"password", std::move(password)}}));
}

Result<Me> ApiClient::sign_up(std::string name, std::string email, std::string password) const {
  return sign_in_task(*this, post_json("/api/v1/sign-up", Json{{"name", std::move(name)},
                                                               {"email", std::move(email)},
                                                               {"password", std::move(password)}}));
}

Result<std::string> ApiClient::forgot_password(std::string email) const {
  return forgot_password_task(post_json("/api/v1/forgot", Json{{"email", std::move(email)}}));
}

Result<void> ApiClient::sign_out() const { return without_answer(post_json("/api/v1/sign-out", Json::object())); }

Result<Home> ApiClient::home() const { return get_json<Home>("/api/v1/home"); }

Result<MeetingList> ApiClient::meetings(std::string tab) const {
  return get_json<MeetingList>("/api/v1/meetings?tab=" + tab);
}

Result<Recordings> ApiClient::recordings() const { return get_json<Recordings>("/api/v1/recordings"); }

Result<Meeting> ApiClient::create_meeting(Json body) const {
  // The body goes out as the caller built it; the new meeting is read from under the answer's
  // "meeting" key.
  return read_member<Meeting>(post_json("/meetings", std::move(body)), "meeting");
}

Result<void> ApiClient::delete_meeting(std::int64_t id) const {
  // A number needs no path check, as its text holds digits and at most a minus sign: 42 gives
  // "/meetings/42/delete".
  return without_answer(post_json("/meetings/" + std::to_string(id) + "/delete", Json::object()));
}

}  // namespace kest::api
