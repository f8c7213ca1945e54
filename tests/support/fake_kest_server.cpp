/*
 * Serves scripted HTTP answers to the code under test from one background thread. The accept loop
 * starts a coroutine for each connection, which reads a request, records it and picks its reply
 * under the lock, then writes the reply and goes on with the next request on the same connection.
 * The test's thread fills the script and reads the records through the same lock, and a condition
 * variable wakes it when a request arrives. Requests are recorded before they are answered, so a
 * client holding a reply can count on finding its request in the list.
 */
#include "support/fake_kest_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kest::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Without a '?', find gives npos and substr takes the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return std::ranges::count_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

Reply Reply::json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Builds on json() for the status and body, then replaces the JSON content type that Reply starts
// with.
Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply reply = json(std::move(body), status);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::never_answer() {
  Reply reply;
  reply.never = true;
  return reply;
}

struct FakeKestServer::Impl {
  asio::io_context context;
  // Port 0 lets the system choose a free port. The acceptor listens as soon as it is built, so a
  // client may connect before the thread runs.
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  // Guards recorded and script, which the test's thread and the server's thread both use.
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::vector<RecordedRequest> recorded;
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;  // requests answered so far
    Responder respond;     // when set, answers instead of the replies
  };
  // Keyed by method and full target, so the same path with a different query is a separate route.
  std::map<std::pair<std::string, std::string>, Route> script;

  Reply next_reply(const RecordedRequest& request) {
    Responder respond;
    {
      std::lock_guard guard(lock);
      // Comes before the script lookup, so requests that end in the 404 are recorded and counted
      // too.
      recorded.push_back(request);
      arrived.notify_all();
      const auto found = script.find({request.method, request.target});
      if (found == script.end()) return Reply::json(R"({"error":"no script"})", 404);
      Route& route = found->second;
      // Stops at the last reply: with two replies, requests get indices 0, 1, 1 and so on. A route
      // without a responder holds at least one reply, since on() adds the reply as it creates the
      // route; the subtraction depends on that.
      if (!route.respond) return route.replies[std::min(route.next++, route.replies.size() - 1)];
      // Copied under the lock, because on() may replace the responder while the call below runs.
      respond = route.respond;
    }
    // Unlocked: a responder may ask the server what it has recorded.
    return respond(request);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      // The head and the body go out in separate writes; without this the second small write could
      // wait for the peer's acknowledgement. A failure to set it is ignored.
      socket.set_option(tcp::no_delay(true), error);
      // Connections take turns on the one thread, so a delayed or unanswered reply on one does not
      // hold up the others.
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }

  // Reads one request; none when the peer closed or sent nonsense.
  static asio::awaitable<std::optional<RecordedRequest>> read_request(tcp::socket& socket, asio::streambuf& buffer) {
    boost::system::error_code error;
    // The size covers the head up to and including the blank line. The read may have pulled in
    // more than that; those bytes stay in the buffer as the start of the body.
    const std::size_t head_size =
        co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
    buffer.consume(head_size);

    RecordedRequest request;
    std::string_view rest(head);
    const auto line_end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    // Also covers a line without spaces: npos + 1 wraps to 0, the second search starts over and
    // finds nothing either.
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) co_return std::nullopt;
    request.method = line.substr(0, first_space);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
    // characters from index 4.
    request.target = line.substr(first_space + 1, second_space - first_space - 1);
    rest.remove_prefix(line_end + 2);
    std::size_t content_length = 0;
    bool expects_continue = false;
    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      const std::string_view header = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
      const auto colon = header.find(':');
      // Skips the blank line that ends the head, along with any line that is not a header.
      if (colon == std::string_view::npos) continue;
      std::string name(header.substr(0, colon));
      std::string value(trim(header.substr(colon + 1)));
      if (iequals(name, "content-length")) content_length = std::stoull(value);
      if (iequals(name, "expect")) expects_continue = iequals(value, "100-continue");
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    // A client that sent this header may hold back its body until it sees the interim answer, and
    // the read below would then wait for nothing.
    if (expects_continue) {
      co_await asio::async_write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return std::nullopt;
    }
    // Reads just what is missing: with a length of 100 and 30 bytes already buffered, 70 more.
    if (buffer.size() < content_length) {
      co_await asio::async_read(socket, buffer, asio::transfer_exactly(content_length - buffer.size()),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return std::nullopt;
    }
    request.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + content_length);
    // Bytes beyond this body belong to the next request and stay for the following call.
    buffer.consume(content_length);
    co_return request;
  }

  // Returns true when the connection can carry another request; false after a failed write or a
  // cut reply, upon which serve() returns and the socket closes.
  static asio::awaitable<bool> write_reply(tcp::socket& socket, const Reply& reply) {
    const std::uint64_t size = reply.filler_bytes > 0 ? reply.filler_bytes : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
    head += "Content-Type: " + reply.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(size) + "\r\n";
    for (const auto& cookie : reply.set_cookies) head += "Set-Cookie: " + cookie + "\r\n";
    head += "\r\n";
    boost::system::error_code error;
    co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
    // The header above has already announced the full size, so a cut body of 9 bytes sends 4 and
    // the client sees the connection end early.
    const std::uint64_t to_send = reply.cut ? size / 2 : size;
    if (reply.filler_bytes == 0) {
      co_await asio::async_write(socket, asio::buffer(reply.body.data(), to_send),
                                 asio::redirect_error(asio::use_awaitable, error));
      co_return !error && !reply.cut;
    }
    // One block is sent repeatedly, so a huge body never sits in memory: 100000 bytes go out as
    // 65536 and then 34464.
    const std::string chunk(64 * 1024, 'k');
    for (std::uint64_t sent = 0; sent < to_send;) {
      const auto piece = std::min<std::uint64_t>(chunk.size(), to_send - sent);
      co_await asio::async_write(socket, asio::buffer(chunk.data(), piece),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return false;
      sent += piece;
    }
    co_return !reply.cut;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives as long as the connection, since a read may leave the beginning of the next request in
    // it.
    asio::streambuf buffer;
    for (;;) {
      auto request = co_await read_request(socket, buffer);
      if (!request) co_return;
      const Reply reply = next_reply(*request);
      if (reply.delay.count() > 0) {
        // Suspends this coroutine alone; a blocking sleep would stall the whole server.
        asio::steady_timer timer(context, reply.delay);
        boost::system::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
      }
      if (reply.never) {
        // Hold the connection until the client gives up on it.
        boost::system::error_code error;
        char sink[256];
        // Input is thrown away until the read fails, which includes the client closing its end.
        while (!error)
          co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
        co_return;
      }
      if (!co_await write_reply(socket, reply)) co_return;
    }
  }
};

FakeKestServer::FakeKestServer() : impl_(std::make_unique<Impl>()) {
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

FakeKestServer::~FakeKestServer() {
  // Stopping makes run() return even with connections open. The join must follow before impl_ goes
  // away, as the thread still uses its context.
  impl_->context.stop();
  impl_->thread.join();
}

std::uint16_t FakeKestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeKestServer::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

FakeKestServer& FakeKestServer::on(std::string method, std::string target, Reply reply) {
  std::lock_guard guard(impl_->lock);
  // Creates the route on first use and appends after that. The lock is needed because the server
  // is already running while the script is written.
  impl_->script[{std::move(method), std::move(target)}].replies.push_back(std::move(reply));
  return *this;
}

FakeKestServer& FakeKestServer::on(std::string method, std::string target, Responder respond) {
  std::lock_guard guard(impl_->lock);
  // Earlier replies stay in the route, but next_reply() looks at the responder first.
  impl_->script[{std::move(method), std::move(target)}].respond = std::move(respond);
  return *this;
}

std::vector<RecordedRequest> FakeKestServer::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->recorded;
}

std::size_t FakeKestServer::count(std::string_view method, std::string_view target) const {
  std::lock_guard guard(impl_->lock);
  // Compares exactly, with case and query, unlike the header lookups.
  return std::ranges::count_if(impl_->recorded,
                               [&](const RecordedRequest& r) { return r.method == method && r.target == target; });
}

bool FakeKestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds within) const {
  std::unique_lock guard(impl_->lock);
  // Counts from the server's start, so requests that came before this call satisfy it at once.
  return impl_->arrived.wait_for(guard, within, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace kest::test
