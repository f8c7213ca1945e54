/*
 * Runs HTTP requests through one curl multi handle whose socket waits and timer share a strand, so
 * the maps and flags need no lock. A started request is posted to the strand as a Transfer,
 * configured and given to curl, which then names the sockets and timeouts it needs through
 * callbacks. A wake-up from either goes through act, which drives curl, collects finished
 * transfers and serves timeouts that are already due. Responses are posted away from the strand to
 * their handlers.
 */
#include "core/net/http_client.hpp"

#include <array>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "core/log/log.hpp"
#include "core/net/header_value.hpp"

namespace kest::net {

namespace {

constexpr std::string_view http_client_log_target = "kest_core::net";

// The prefix must already be lower case, since only the text is folded: "Set-Cookie: a" matches
// "set-cookie:".
bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void init_curl_once() {
  static std::once_flag once;
  // When the callable throws, call_once leaves the flag unset, so the next client tries the setup
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

// One request in flight: its easy handle, what it sends and what came back.
struct Transfer {
  // The handler is moved in here: Boost 1.81's any_completion_handler cannot
  // be move-assigned (its assignment recurses).
  Transfer(Request r, asio::any_completion_handler<void(Response)> h) : request(std::move(r)), handler(std::move(h)) {}

  Request request;
  asio::any_completion_handler<void(Response)> handler;
  Response response;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool final_headers_done = false;  // the headers of a non-1xx answer ended
  // Decided anew by each status line; while it is false, the blank line that ends an interim
  // answer's headers does not count as the final one.
  bool in_final_answer = false;

  // The easy handle goes first because it still refers to the header list, which curl uses without
  // copying.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim answer's headers don't count.
      self.response.set_cookies.clear();
      const auto space = line.find(' ');
      // The first digit of the status decides: "HTTP/1.1 100 Continue" has '1' and is interim,
      // "HTTP/2 200" has '2' and is final.
      self.in_final_answer = space != std::string_view::npos && line.size() > space + 1 && line[space + 1] != '1';
    } else if (without_line_end(line).empty()) {
      if (self.in_final_answer) self.final_headers_done = true;
    } else if (ascii_iequals_prefix(line, "set-cookie:")) {
      std::string_view value = without_line_end(line.substr(11));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      self.response.set_cookies.emplace_back(value);
    }
    return length;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (self.request.body_only_on_success) {
      long status = 0;
      curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &status);
      // Taking fewer bytes than offered makes curl end with a write error. The final headers are
      // complete by now, so finish_done still reports the status, with body_complete false.
      if (status < 200 || status > 299) return 0;  // not wanted: end here
    }
    // max_body does not apply to a sink, which sees the pieces as they arrive.
    if (self.request.sink) return self.request.sink({data, length}) ? length : 0;
    // With max_body 10 and 8 bytes held, a piece of 2 still fits; a piece of 3 is dropped whole
    // and the 8 bytes stay in the body.
    if (self.response.body.size() + length > self.request.max_body) {
      self.response.too_large = true;
      return 0;
    }
    self.response.body.append(data, length);
    return length;
  }
};

}  // namespace

// Lives in a shared_ptr: a posted add holds a strong reference, while socket and timer waits hold
// weak ones and do nothing once it is gone. curl keeps the raw address as callback data, so the
// object must stay where it was built.
class HttpClient::Multi : public std::enable_shared_from_this<Multi> {
 public:
  Multi(asio::any_io_executor executor, Settings settings)
      : strand_(asio::make_strand(executor)), timer_(strand_), settings_(std::move(settings)) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  ~Multi() {
    // curl requires an easy handle to leave the multi handle before it is cleaned up, which
    // clearing the map does through ~Transfer. The watches must outlast curl_multi_cleanup, whose
    // closing sockets are looked up there.
    for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    transfers_.clear();
    curl_multi_cleanup(multi_);  // closes cached connections through on_close_socket
    for (auto& [fd, watch] : watches_) forget(*watch);
  }

  asio::strand<asio::any_io_executor>& strand() { return strand_; }

  // On the strand.
  void add(std::unique_ptr<Transfer> transfer) {
    // A request that cannot be configured never reaches curl; its handler gets the untouched
    // Response with status 0.
    if (!configure(*transfer)) return complete(std::move(transfer));
    // Copied out as the key, because the move on the next line empties the pointer.
    CURL* easy = transfer->easy;
    transfers_.emplace(easy, std::move(transfer));
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      auto failed = std::move(transfers_.at(easy));
      transfers_.erase(easy);
      return complete(std::move(failed));
    }
    // If adding the handle made curl ask for a zero timeout, on_timer only set the flag; serving
    // it here gets the transfer going.
    run_due_timeouts();
  }

 private:
  // An fd that curl asked us to watch.
  struct Watch {
    explicit Watch(asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    // The latest CURL_POLL_ value from on_socket, tested by its IN and OUT bits. The two flags
    // below keep at most one wait pending for each direction.
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    // Set by forget. A wait's handler checks it both before and after act, since curl can drop the
    // socket while the wait is pending or during act itself.
    bool gone = false;
  };

  bool configure(Transfer& t) {
    const Request& r = t.request;
    if (r.refused) return false;
    // Names are checked as well as values, because a line break in either would begin another
    // header line.
    for (const auto& header : r.headers)
      if (!valid_header_value(header.value) || !valid_header_value(header.name)) return false;
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    bool has_accept = false;
    for (const auto& header : r.headers) {
      // The length test keeps longer names out: "Accept-Language" has the prefix but 15
      // characters, not 6.
      has_accept = has_accept || (header.name.size() == 6 && ascii_iequals_prefix(header.name, "accept"));
      // curl drops "Name:" with nothing after it; "Name;" sends the empty value.
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    if (!has_accept) t.headers = curl_slist_append(t.headers, "Accept:");  // curl's default "*/*" stays out
    // An entry without a value removes curl's own header; otherwise curl may send "Expect:
    // 100-continue" with a body and pause for the interim answer.
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (!t.headers) return false;

    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A redirect is an ordinary answer here: a 302 reaches the caller with its status and cookies.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    const auto timeout = r.timeout.count() > 0 ? r.timeout : settings_.timeout;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Multi::on_close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (r.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      }
      // The body goes out with any method except GET; CURLOPT_CUSTOMREQUEST only changes the word
      // on the request line. The explicit size lets the body contain null bytes. curl does not
      // copy the data, so the request has to stay in the Transfer until the end.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }
    return true;
  }

  void complete(std::unique_ptr<Transfer> transfer) {
    auto handler = std::move(transfer->handler);
    Response response = std::move(transfer->response);
    // Frees the easy handle and header list before the handler can run.
    transfer.reset();
    // Never inline: the handler may resume a coroutine that drops this client.
    asio::post(strand_.get_inner_executor(), [handler = std::move(handler), response = std::move(response)]() mutable {
      // The post only leaves the strand and the current call; the handler itself runs on the
      // executor it is bound to.
      auto executor = asio::get_associated_executor(handler);
      asio::dispatch(executor, [handler = std::move(handler), response = std::move(response)]() mutable {
        std::move(handler)(std::move(response));
      });
    });
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      // Copied now because curl's message does not survive curl_multi_remove_handle.
      const CURLcode result = message->data.result;
      auto found = transfers_.find(easy);
      if (found == transfers_.end()) continue;
      auto transfer = std::move(found->second);
      transfers_.erase(found);
      curl_multi_remove_handle(multi_, easy);

      Response& response = transfer->response;
      // A connection cut in the middle of a body still gives its status, such as 200, with
      // body_complete false. One that ends before the final headers do is reported as no answer,
      // and cookies read so far are dropped.
      if (transfer->final_headers_done) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        response.body_complete = result == CURLE_OK;
      } else {
        response = Response{};
      }
      if (result != CURLE_OK)
        log::debug(http_client_log_target, "transfer ended: {} (status {})", curl_easy_strerror(result),
                   response.status);
      complete(std::move(transfer));
    }
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    finish_done();
    run_due_timeouts();
  }

  // curl asked for its timeout "now" from inside a call of ours: serve it
  // here rather than through a timer round trip.
  void run_due_timeouts() {
    // Cleared before act, since curl may set it again through on_timer during that call. act also
    // calls back into this function, so requests for "now" are served until none is left.
    while (timeout_due_) {
      timeout_due_ = false;
      act(CURL_SOCKET_TIMEOUT, 0);
    }
  }

  // Starts a wait for each wanted direction that has none. A wait reports readiness once, so its
  // handler arms again after act. The handler shares ownership of the watch, which may have left
  // the map by then.
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    auto wait = [this, fd, watch](asio::posix::descriptor_base::wait_type type, bool Watch::*pending, int event) {
      (*watch).*pending = true;
      watch->descriptor.async_wait(type, asio::bind_executor(strand_, [weak = weak_from_this(), fd, watch, pending,
                                                                       event](const boost::system::error_code& error) {
                                     (*watch).*pending = false;
                                     if (error || watch->gone) return;
                                     const auto self = weak.lock();
                                     if (!self) return;
                                     self->act(fd, event);
                                     // on_socket may already have armed this watch during act; the
                                     // pending flags then prevent a second wait.
                                     if (!watch->gone) self->arm(fd, watch);
                                   }));
    };
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading)
      wait(asio::posix::descriptor_base::wait_read, &Watch::reading, CURL_CSELECT_IN);
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing)
      wait(asio::posix::descriptor_base::wait_write, &Watch::writing, CURL_CSELECT_OUT);
  }

  // Stops watching without closing: the fd belongs to curl.
  void forget(Watch& watch) {
    // Releasing cancels pending waits with an error, but a handler already queued with success is
    // stopped only by this flag.
    watch.gone = true;
    if (watch.descriptor.is_open()) watch.descriptor.release();
  }

  void forget(curl_socket_t fd) {
    const auto found = watches_.find(fd);
    // Normal when curl has already reported CURL_POLL_REMOVE for a socket it now closes.
    if (found == watches_.end()) return;
    forget(*found->second);
    watches_.erase(found);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& self = *static_cast<Multi*>(user);
    if (what == CURL_POLL_REMOVE) {
      self.forget(fd);
      return 0;
    }
    // A new fd gets an empty pointer here, which marks the first request; later ones only change
    // what is wanted.
    auto& watch = self.watches_[fd];
    if (!watch) {
      watch = std::make_shared<Watch>(self.strand_);
      boost::system::error_code error;
      watch->descriptor.assign(fd, error);
      if (error) {
        log::warn(http_client_log_target, "cannot watch a socket: {}", error.message());
        self.watches_.erase(fd);
        return -1;
      }
    }
    watch->wanted = what;
    self.arm(fd, watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Multi*>(user);
    // curl must not be called from its own callback, so a zero timeout is only noted for
    // run_due_timeouts. A negative one means no timer is wanted.
    self.timeout_due_ = timeout_ms == 0;
    if (timeout_ms <= 0) {
      self.timer_.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, so only curl's latest timeout counts.
    self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self.timer_.async_wait(
        asio::bind_executor(self.strand_, [weak = self.weak_from_this()](const boost::system::error_code& error) {
          if (error) return;
          if (const auto live = weak.lock()) live->act(CURL_SOCKET_TIMEOUT, 0);
        }));
    return 0;
  }

  // Replaces curl's own close so that Asio lets go of the descriptor before its number can be
  // reused.
  static int on_close_socket(void* user, curl_socket_t fd) {
    static_cast<Multi*>(user)->forget(fd);
    return ::close(fd);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  Settings settings_;
  CURLM* multi_ = nullptr;
  bool timeout_due_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // curl holds the address of each Transfer as callback data, so only the owning pointer may move.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

HttpClient::HttpClient(asio::any_io_executor executor, Settings settings)
    : multi_(std::make_shared<Multi>(std::move(executor), std::move(settings))) {}

HttpClient::~HttpClient() = default;

void HttpClient::start(Request request, asio::any_completion_handler<void(Response)> handler) {
  auto transfer = std::make_unique<Transfer>(std::move(request), std::move(handler));
  // The task owns the Multi too, so add still has a live object if the client is destroyed first.
  asio::post(multi_->strand(),
             [multi = multi_, transfer = std::move(transfer)]() mutable { multi->add(std::move(transfer)); });
}

}  // namespace kest::net
