// The requests of a meeting window. Every meeting code is checked before it
// goes into a path.
#include <boost/asio/use_awaitable.hpp>

#include "core/api/api_client.hpp"
#include "core/api/path_segment.hpp"

namespace kest::api {

namespace {

// Being a coroutine, it delivers the refusal the way a failed request arrives: as the error of the
// awaited result, not as an exception at the call.
template <class T>
Result<T> refuse_code() {
  co_return std::unexpected(invalid_segment_error());
}

// Takes the client and the code by value, because the caller returns before this coroutine has
// finished and references to its arguments could dangle.
Result<MeetingConfig> meeting_config_task(ApiClient self, std::string code) {
  // A failed hello ends the task here with its own error, and the meeting's configuration is not
  // requested.
  auto greeting = co_await self.hello();
  if (!greeting) co_return std::unexpected(std::move(greeting.error()));
  co_return co_await self.get_json<MeetingConfig>("/api/v1/m/" + code);
}

// Unwraps the list from its envelope, so callers get the messages alone. The request must be moved
// into co_await, since an awaitable cannot be copied.
Result<std::vector<ChatMessage>> chat_history_task(Result<ChatHistory> request) {
  auto history = co_await std::move(request);
  if (!history) co_return std::unexpected(std::move(history.error()));
  co_return std::move(history->messages);
}

}  // namespace

Result<MeetingConfig> ApiClient::meeting_config(std::string code) const {
  if (!valid_path_segment(code)) return refuse_code<MeetingConfig>();
  return meeting_config_task(*this, std::move(code));
}

Result<Entry> ApiClient::join(std::string code, std::string name, std::string pwd) const {
  if (!valid_path_segment(code)) return refuse_code<Entry>();
  return post_json_as<Entry>("/api/m/" + code + "/join", Json{{"name", std::move(name)}, {"pwd", std::move(pwd)}});
}

Result<Entry> ApiClient::lobby(std::string code) const {
  if (!valid_path_segment(code)) return refuse_code<Entry>();
  return get_json<Entry>("/api/m/" + code + "/lobby");
}

Result<Entry> ApiClient::token(std::string code) const {
  if (!valid_path_segment(code)) return refuse_code<Entry>();
  return get_json<Entry>("/api/m/" + code + "/token");
}

Result<void> ApiClient::presence(std::string code, bool here) const {
  if (!valid_path_segment(code)) return refuse_code<void>();
  // The body is {"here": true} or {"here": false}; callers learn of success or failure, not of the
  // answer's content.
  return without_answer(post_json("/api/m/" + code + "/presence", Json{{"here", here}}));
}

Result<Json> ApiClient::act(std::string code, std::string action, Json body) const {
  if (!valid_path_segment(code)) return refuse_code<Json>();
  // A keyed write on an array or a string throws, so a body that is not an object is replaced by
  // an empty one first. An "action" the caller had put in the body is overwritten below.
  if (!body.is_object()) body = Json::object();
  body["action"] = std::move(action);
  return post_json("/api/m/" + code + "/do", std::move(body));
}

Result<std::vector<Waiting>> ApiClient::waiting(std::string code) const {
  if (!valid_path_segment(code)) return refuse_code<std::vector<Waiting>>();
  // The list is asked for as an action, so it goes through act() and its "/do" path. The word
  // "waiting" is used twice: as the action sent and as the key that holds the list in the answer.
  return read_member<std::vector<Waiting>>(act(std::move(code), "waiting", Json::object()), "waiting");
}

Result<std::vector<ChatMessage>> ApiClient::chat_history(std::string code) const {
  if (!valid_path_segment(code)) return refuse_code<std::vector<ChatMessage>>();
  return chat_history_task(get_json<ChatHistory>("/api/m/" + code + "/chat"));
}

Result<ChatMessage> ApiClient::send_chat(std::string code, std::string to, std::string body) const {
  if (!valid_path_segment(code)) return refuse_code<ChatMessage>();
  return read_member<ChatMessage>(
      post_json("/api/m/" + code + "/chat", Json{{"to", std::move(to)}, {"body", std::move(body)}}), "message");
}

}  // namespace kest::api
