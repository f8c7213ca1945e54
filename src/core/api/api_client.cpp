/*
 * Sends the API's requests and turns each answer into a value or an ApiError. JSON requests meet
 * in send_task, which adds cookies, performs the request, keeps the cookies that come back and
 * classifies the answer. File requests are built by file_request and judged by file_answer_error
 * instead. Posts need a CSRF token, which hello() fetches and a post renews once when the session
 * has expired. Copies of a handle share one State, whose jar and token each have a lock that is
 * released before any co_await.
 */
#include "core/api/api_client.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/use_awaitable.hpp>

#include "core/api/csrf.hpp"
#include "core/api/partial_file.hpp"
#include "core/file/file.hpp"
#include "core/fatal.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/net/origin.hpp"
#include "core/rt/runtime.hpp"

namespace kest::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view api_client_log_target = "kest_core::api";

// The path of an address for the log: no query, which may carry a signature.
std::string_view loggable(std::string_view url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return "/";
  // With no query or fragment the search gives npos, and substr stops at the end of the address.
  return url.substr(path, url.find_first_of("?#", path) - path);
}

// Turns an answer into its JSON value or the error it carries.
std::expected<Json, ApiError> classify(const net::Response& response) {
  const auto status = static_cast<std::uint16_t>(response.status);
  std::optional<Json> value;
  // A body that was cut short is not parsed, so it takes the same way as one that is not JSON.
  if (response.body_complete) value = json::parse(response.body);
  if (!value) {
    // A 404 without JSON is kept apart from WrongServer: hello_task reads it as a server that
    // lacks the greeting.
    if (status == 404) return std::unexpected(ApiError::Server{404, "There is nothing at this address."});
    return std::unexpected(ApiError::WrongServer{});
  }
  const auto* object = value->get_ptr<const Json::object_t*>();
  const Json* error = nullptr;
  if (object) {
    for (const auto& [key, member] : *object)
      if (key == "error") error = &member;
  }
  // An "error" member makes the answer a failure whatever its status or value: status 200 with
  // {"error":"Full"} becomes Server{200, "Full"}. If the member is not a string, the general
  // message stays.
  if (status >= 400 || error) {
    std::string message = "The server refused that.";
    if (error && error->is_string()) message = error->get<std::string>();
    return std::unexpected(ApiError::Server{status, std::move(message)});
  }
  return std::move(*value);
}

// Recognised by status 400 together with a piece of the message, matched case-sensitively, so this
// depends on the server's wording.
bool session_expired(const std::expected<Json, ApiError>& answer) {
  if (answer) return false;
  const auto* server = answer.error().server();
  return server && server->status == 400 && server->message.find("session expired") != std::string::npos;
}

}  // namespace

struct ApiClient::State {
  State(std::string base_address, CookieJar cookies)
      : base(std::move(base_address)),
        origin(net::origin_of(base)),
        http(rt::runtime().executor(), {std::string(user_agent), request_timeout}),
        jar(std::move(cookies)) {}

  // Cookies go only to the client's own origin, and an https server's client
  // never fetches over plain http.
  struct Reach {
    bool own = false;
    bool refused = false;
  };
  // An address without a readable origin is neither own nor refused: it goes out, but without
  // cookies. A client whose base is plain http may fetch over both schemes.
  Reach reach(std::string_view url) const {
    const auto target = net::origin_of(url);
    Reach out;
    out.own = target && origin && *target == *origin;
    out.refused = origin && origin->scheme == "https" && target && target->scheme == "http";
    return out;
  }

  std::optional<std::string> cookie_text() const {
    // The header text is built under the lock because another request may be storing cookies in
    // the jar at that moment.
    std::lock_guard lock(jar_lock);
    return cookie_header(jar);
  }

  // Must stay declared before `origin`, whose initialiser reads it: members are built in
  // declaration order.
  const std::string base;
  const std::optional<net::Origin> origin;
  net::HttpClient http;
  mutable std::mutex jar_lock;
  CookieJar jar;
  mutable std::mutex csrf_lock;
  std::string csrf;
};

// Trailing slashes go because url() joins base and path as they are, and API paths bring their own
// leading slash.
ApiClient::ApiClient(std::string_view server, CookieJar jar) {
  while (server.ends_with('/')) server.remove_suffix(1);
  try {
    state_ = std::make_shared<State>(std::string(server), std::move(jar));
  } catch (const std::exception& e) {
    fatal(fmt::format("the HTTP client builds: {}", e.what()));
  }
}

const std::string& ApiClient::base() const { return state_->base; }

std::string ApiClient::url(std::string_view path) const {
  if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
  return state_->base + std::string(path);
}

CookieJar ApiClient::cookies() const {
  std::lock_guard lock(state_->jar_lock);
  return state_->jar;
}

std::string ApiClient::csrf() const {
  std::lock_guard lock(state_->csrf_lock);
  return state_->csrf;
}

void ApiClient::set_csrf(std::string token) const {
  std::lock_guard lock(state_->csrf_lock);
  state_->csrf = std::move(token);
}

// ---- request pipeline ----

Result<void> without_answer(Result<Json> request) {
  // The awaitable is lazy: the request starts only when it is awaited here.
  auto answer = co_await std::move(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::expected<void, ApiError>{};
}

// The coroutine is a static function taking the handle by value, since a member coroutine would
// keep only `this`, which may be gone when it resumes.
Result<Json> ApiClient::send(net::Request request) const { return send_task(*this, std::move(request)); }

Result<Json> ApiClient::send_task(ApiClient self, net::Request request) {
  // The reference stays valid across the wait because `self` lives in the coroutine's frame and
  // shares ownership of the state.
  State& state = *self.state_;
  const auto reach = state.reach(request.url);
  request.headers.push_back({"Accept", "application/json"});
  if (reach.own) {
    if (auto cookie = state.cookie_text()) request.headers.push_back({"Cookie", std::move(*cookie)});
  }
  // A refusal already set by the caller is kept; either reason is enough.
  request.refused = request.refused || reach.refused;
  // Both are copied before the request is moved away. loggable() returns a view into the request's
  // address, so `where` has to own its text.
  const std::string method = request.method;
  const std::string where(loggable(request.url));

  const net::Response response = co_await state.http.async_perform(std::move(request), asio::use_awaitable);
  if (response.status == 0) {
    log::debug(api_client_log_target, "{} {}: no answer", method, where);
    co_return std::unexpected(ApiError::Unreachable{});
  }
  // Done before the answer is classified, so cookies set by an error answer are kept too.
  if (reach.own && !response.set_cookies.empty()) {
    std::lock_guard lock(state.jar_lock);
    for (const auto& set_cookie : response.set_cookies) store_cookie(state.jar, set_cookie);
  }
  log::debug(api_client_log_target, "{} {}: {}", method, where, response.status);
  co_return classify(response);
}

Result<Json> ApiClient::get(std::string path) const {
  net::Request request;
  request.url = url(path);
  return send(std::move(request));
}

Result<Json> ApiClient::post_json(std::string path, Json body) const {
  return post_json_task(*this, std::move(path), std::move(body));
}

Result<Json> ApiClient::post_json_task(ApiClient self, std::string path, Json body) {
  // The first post of a handle without a token fetches one. hello() sends a GET, so this cannot
  // recurse.
  if (self.csrf().empty()) {
    auto greeting = co_await self.hello();
    if (!greeting) co_return std::unexpected(std::move(greeting.error()));
  }
  // Invalid UTF-8 in a string is replaced, where the default handler would throw. The text is made
  // once and copied for each attempt.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Sends at most twice. If the first answer says the session expired, hello() stores a new token
  // and the second round reads it afresh for its header; a second such answer goes to the caller
  // as it is.
  for (int attempt = 0;; ++attempt) {
    net::Request request;
    request.method = "POST";
    request.url = self.url(path);
    request.headers = {{std::string(csrf_header), self.csrf()}, {"Content-Type", "application/json"}};
    request.body = text;
    auto answer = co_await self.send(std::move(request));
    if (attempt == 0 && session_expired(answer)) {
      auto greeting = co_await self.hello();
      if (!greeting) co_return std::unexpected(std::move(greeting.error()));
      continue;
    }
    co_return answer;
  }
}

// Applies the same origin rules as send_task, which file requests bypass. Cookies set by a file
// answer are therefore not stored.
net::Request ApiClient::file_request(std::string address) const {
  net::Request request;
  request.url = url(address);
  request.timeout = download_timeout;
  request.body_only_on_success = true;
  const auto reach = state_->reach(request.url);
  if (reach.own) {
    if (auto cookie = state_->cookie_text()) request.headers.push_back({"Cookie", std::move(*cookie)});
  }
  request.refused = reach.refused;
  return request;
}

namespace {

// The error of a file answer that did not arrive whole, if any.
std::optional<ApiError> file_answer_error(const net::Response& response) {
  // The order decides which error is named: no answer comes before the status check, as 0 would
  // otherwise pass for a refusal by the server, and an answer both too large and incomplete is
  // reported as too large.
  if (response.status == 0) return ApiError::Unreachable{};
  if (response.status < 200 || response.status > 299)
    return ApiError::Server{static_cast<std::uint16_t>(response.status), "The file couldn't be downloaded."};
  if (response.too_large)
    return ApiError::Server{static_cast<std::uint16_t>(response.status), "The file is too large to load."};
  if (!response.body_complete) return ApiError::Unreachable{};
  return std::nullopt;
}

}  // namespace

Result<std::string> ApiClient::get_bytes(std::string address) const {
  return get_bytes_task(*this, std::move(address));
}

Result<std::string> ApiClient::get_bytes_task(ApiClient self, std::string address) {
  net::Request request = self.file_request(std::move(address));
  request.max_body = max_body_in_memory;
  net::Response response = co_await self.state_->http.async_perform(std::move(request), asio::use_awaitable);
  if (auto error = file_answer_error(response)) co_return std::unexpected(std::move(*error));
  co_return std::move(response.body);
}

Result<std::filesystem::path> ApiClient::download(std::string address, std::filesystem::path target,
                                                  DownloadProgress progress) const {
  return download_task(*this, std::move(address), std::move(target), std::move(progress));
}

Result<std::filesystem::path> ApiClient::download_task(ApiClient self, std::string address,
                                                       std::filesystem::path target, DownloadProgress progress) {
  // Created before anything is sent, so a target that cannot be written costs no request.
  auto file = PartialFile::create(target);
  if (!file) co_return std::unexpected(ApiError::Server{0, file::error_text(file.error())});
  net::Request request = self.file_request(std::move(address));
  // The sink points at `file` in this coroutine's frame, which stays alive because the request is
  // awaited here. The running total belongs to the lambda, hence `mutable`.
  request.sink = [out = &*file, progress = std::move(progress), received = std::uint64_t{0}](
                     std::string_view bytes) mutable {
    // False tells the HTTP client that the bytes were not taken; progress is not told of them.
    if (!out->write(bytes)) return false;
    received += bytes.size();
    if (progress) progress(received);
    return true;
  };
  const net::Response response = co_await self.state_->http.async_perform(std::move(request), asio::use_awaitable);
  // Asked before file_answer_error, because a failed write can leave the answer incomplete and it
  // would then be reported as Unreachable. With a status outside 200 to 299 the server's refusal
  // is reported instead.
  if (response.status >= 200 && response.status <= 299 && file->error() != 0)
    co_return std::unexpected(ApiError::Server{0, file::error_text(file->error())});
  if (auto error = file_answer_error(response)) co_return std::unexpected(std::move(*error));
  // The only step that puts the file in place, reached when the answer arrived whole and no write
  // failed.
  if (auto committed = file->commit(); !committed)
    co_return std::unexpected(ApiError::Server{0, file::error_text(committed.error())});
  co_return target;
}

// ---- session ----

Result<Hello> ApiClient::hello() const { return hello_task(*this); }

Result<Hello> ApiClient::hello_task(ApiClient self) {
  auto answer = co_await self.get("/api/v1/hello");
  if (!answer) {
    const auto* server = answer.error().server();
    // Something answered but does not know this path, which is read as a server older than the
    // greeting.
    if (server && server->status == 404) co_return std::unexpected(ApiError::TooOld{});
    co_return std::unexpected(std::move(answer.error()));
  }
  auto greeting = read_as<Hello>(std::move(*answer));
  if (!greeting) co_return std::unexpected(std::move(greeting.error()));
  // Checked before the token is stored, so a greeting from some other application leaves the
  // current token alone.
  if (greeting->app != "kest") co_return std::unexpected(ApiError::WrongServer{});
  // post_json_task relies on this side effect: it awaits hello() and then reads the token from the
  // state.
  self.set_csrf(greeting->csrf);
  co_return std::move(*greeting);
}

std::expected<Me, ApiError> ApiClient::accept_sign_in(Json answer) const {
  if (const auto* object = answer.get_ptr<const Json::object_t*>()) {
    // The token is taken first and stays even if "me" cannot be read afterwards. An answer without
    // a string "csrf" leaves the earlier token in use.
    for (const auto& [key, value] : *object)
      if (key == "csrf" && value.is_string()) set_csrf(value.get<std::string>());
  }
  return read_as<Me>(take_member(answer, "me"));
}

}  // namespace kest::api
