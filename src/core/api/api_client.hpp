#pragma once
// The client of one Kest server: its HTTP client, base address, session
// cookies and CSRF token, and every REST request of the API. A shared handle:
// copies are cheap and share one state.
//
// Request operations are awaitables for the I/O runtime (call them through
// rt::io). Each holds its own copy of the handle and of its arguments, so the
// caller's copy may go away while a request runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/version.hpp"
#include "core/api/api_error.hpp"
#include "core/api/cookie_jar.hpp"
#include "core/api/record_reader.hpp"
#include "core/api/records.hpp"
#include "core/net/http_client.hpp"

namespace kest::api {

template <class T>
using Result = boost::asio::awaitable<std::expected<T, ApiError>>;

// Told the bytes of a download received so far.
using DownloadProgress = std::function<void(std::uint64_t received)>;

// A JSON value read as R; a value the reader refuses is WrongServer.
template <class R>
std::expected<R, ApiError> read_as(Json&& value) {
  auto record = read_record<R>(std::move(value));
  if (!record) return std::unexpected(ApiError::WrongServer{});
  return std::move(*record);
}

// The answer of `request` read as R.
template <class R>
Result<R> read_answer(Result<Json> request) {
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_as<R>(std::move(*answer));
}

// The value under `key` of the answer of `request` (null when the answer is
// not an object or lacks the key) read as R.
template <class R>
Result<R> read_member(Result<Json> request, std::string key) {
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_as<R>(take_member(*answer, key));
}

// `request`, its successful answer dropped.
Result<void> without_answer(Result<Json> request);

class ApiClient {
 public:
  static inline const std::string user_agent = "Kest-Desktop/" + std::string(version);
  static constexpr std::chrono::seconds request_timeout{20};
  static constexpr std::chrono::seconds download_timeout{3600};
  static constexpr std::size_t max_avatar_bytes = 20u << 20;
  static constexpr std::size_t max_body_in_memory = 64u << 20;

  // The address loses its trailing "/"s; no token is held yet. Stops the
  // process with "the HTTP client builds" when curl cannot be set up.
  ApiClient(std::string_view server, CookieJar jar);

  const std::string& base() const;
  // A path goes after the base; an "http://" or "https://" address is kept.
  std::string url(std::string_view path) const;
  // Copies, each taken under its own lock.
  CookieJar cookies() const;
  std::string csrf() const;

  // ---- request pipeline ----
  // Every request carries the session's cookies, and takes in the cookies an
  // answer sets, only on the base address's own origin; a client of an https
  // server fetches nothing over plain http (Unreachable).
  Result<Json> send(net::Request request) const;
  Result<Json> get(std::string path) const;
  template <class R>
  Result<R> get_json(std::string path) const {
    return read_answer<R>(get(std::move(path)));
  }
  Result<Json> post_json(std::string path, Json body) const;
  template <class R>
  Result<R> post_json_as(std::string path, Json body) const {
    return read_answer<R>(post_json(std::move(path), std::move(body)));
  }
  // A small file (a picture) into memory, at most max_body_in_memory bytes.
  Result<std::string> get_bytes(std::string address) const;
  // A file streamed to `target`: written beside it under a temporary name and
  // renamed into place when whole, so a failure leaves no partial file and an
  // earlier file unchanged. Gives the target's path; a file-system failure is
  // ApiError::Server with status 0 and the system's text. `progress`, when
  // given, is called on the I/O runtime with the bytes written so far.
  Result<std::filesystem::path> download(std::string address, std::filesystem::path target,
                                         DownloadProgress progress = {}) const;

  // ---- session ----
  Result<Hello> hello() const;
  // Takes over a sign-in or sign-up answer: its string "csrf" becomes the
  // token, its "me" is the signed-in user.
  std::expected<Me, ApiError> accept_sign_in(Json answer) const;

  // ---- sign-in and portal ----
  Result<Me> sign_in(std::string email, std::string password) const;
  Result<Me> sign_up(std::string name, std::string email, std::string password) const;
  Result<std::string> forgot_password(std::string email) const;
  Result<void> sign_out() const;
  Result<Home> home() const;
  Result<MeetingList> meetings(std::string tab) const;
  Result<Recordings> recordings() const;
  Result<Meeting> create_meeting(Json body) const;
  Result<void> delete_meeting(std::int64_t id) const;

  // ---- settings, account, overview ----
  Result<Settings> settings() const;
  Result<ServerOverview> server_overview() const;
  Result<Json> upload_avatar(std::filesystem::path path, std::string file_name, std::string content_type) const;

  // ---- meetings ----
  Result<MeetingConfig> meeting_config(std::string code) const;
  Result<Entry> join(std::string code, std::string name, std::string pwd) const;
  Result<Entry> lobby(std::string code) const;
  Result<Entry> token(std::string code) const;
  Result<void> presence(std::string code, bool here) const;
  Result<Json> act(std::string code, std::string action, Json body) const;
  Result<std::vector<Waiting>> waiting(std::string code) const;
  Result<std::vector<ChatMessage>> chat_history(std::string code) const;
  Result<ChatMessage> send_chat(std::string code, std::string to, std::string body) const;

 private:
  struct State;

  static Result<Json> send_task(ApiClient self, net::Request request);
  static Result<Json> post_json_task(ApiClient self, std::string path, Json body);
  static Result<std::string> get_bytes_task(ApiClient self, std::string address);
  static Result<std::filesystem::path> download_task(ApiClient self, std::string address, std::filesystem::path target,
                                                     DownloadProgress progress);
  static Result<Hello> hello_task(ApiClient self);

  void set_csrf(std::string token) const;
  // A GET of `address` for a file: the session's cookies only on the own
  // origin, no Accept header, the download time limit.
  net::Request file_request(std::string address) const;

  std::shared_ptr<State> state_;
};

}  // namespace kest::api
