#pragma once
// A Kest server for tests: plain HTTP/1.1 on 127.0.0.1 (a free port), which
// records every request and answers from a script given by the test.
//
//   FakeKestServer server;
//   server.on("GET", "/api/v1/hello", Reply::json(R"({"app":"kest",...})"));
//   server.on("POST", "/api/v1/sign-in", Reply::json(R"({"error":"session expired"})", 400))
//         .on("POST", "/api/v1/sign-in", Reply::json(R"({"me":{...}})"));
//   ApiClient client(server.base(), {});
//   auto hello = run_io(client.hello());
//   EXPECT_EQ(server.requests().at(0).header("X-CSRF"), std::nullopt);

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/rt/runtime.hpp"

namespace kest::test {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // the path with its query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  std::string path() const;  // the target without its query
  // The value of the first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::string> set_cookies;  // one Set-Cookie header each, in order
  std::chrono::milliseconds delay{0};    // before the answer starts
  bool never = false;                    // keep the connection open and answer nothing
  std::uint64_t filler_bytes = 0;        // when > 0: a generated body of this size instead of `body`
  bool cut = false;                      // announce the whole body, send half of it, close

  static Reply json(std::string body, int status = 200);
  static Reply text(std::string body, int status = 200, std::string content_type = "text/html");
  static Reply never_answer();
};

class FakeKestServer {
 public:
  FakeKestServer();
  ~FakeKestServer();
  FakeKestServer(const FakeKestServer&) = delete;
  FakeKestServer& operator=(const FakeKestServer&) = delete;

  std::uint16_t port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

  // Adds an answer to `method` `target` (path with query). The n-th request
  // there gets the n-th answer added; once they run out, the last one again.
  // A request without a script is answered 404 {"error":"no script"}.
  FakeKestServer& on(std::string method, std::string target, Reply reply);
  // Answers every request to `method` `target` with what `respond` makes of
  // it, for a server whose answers depend on what it was told. Called on the
  // server's thread, one request at a time; it replaces any scripted answers.
  using Responder = std::function<Reply(const RecordedRequest&)>;
  FakeKestServer& on(std::string method, std::string target, Responder respond);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view target) const;
  // Waits until `n` requests have arrived; false when `within` ran out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds within) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `work` on the I/O runtime and waits for its result (tests only: the
// calling thread blocks).
template <class T>
T run_io(boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(rt::runtime().executor(), std::move(work), boost::asio::use_future).get();
}

}  // namespace kest::test
