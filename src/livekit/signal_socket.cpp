/*
 * Opens and runs the WebSocket under the signal connection, with one template serving both plain
 * TCP and TLS streams. SignalSocket::open() resolves the host, connects, does the TLS handshake
 * for secure addresses, and lets upgrade() turn the stream into a WebSocket; a failure at a step
 * ends the open with an Error and destroys the half-built socket. Once open, results come back as
 * values, because operations complete with an error code in a tuple instead of throwing.
 */
#include "livekit/signal_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/text/utf8.hpp"
#include "livekit/shared_while_used.hpp"
#include "livekit/signal_codec.hpp"

namespace kest::livekit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t refusal_text_limit = 200;

Error unreachable(const SignalAddress& address, const boost::system::error_code& error) {
  return {Error::Kind::Unreachable, fmt::format("{} ({})", address.log_text(), error.message())};
}

// The server's refusal, cut short and kept to printable text.
std::string refusal_text(const websocket::response_type& response) {
  // Cutting can split a multi-byte character, so the UTF-8 pass comes after it.
  std::string body = text::valid_utf8(response.body().substr(0, refusal_text_limit));
  // Control characters, line breaks included, become spaces so the refusal stays on one line. The
  // cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative and
  // be blanked too.
  for (char& c : body)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  while (!body.empty() && body.back() == ' ') body.pop_back();
  const std::string status = fmt::format("HTTP {}", response.result_int());
  return body.empty() ? status : fmt::format("{} ({})", status, body);
}

bool is_ip_address(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Asks OpenSSL to check the peer's certificate against the host: a name
// against its DNS names, an address against its IP addresses.
bool require_host(SSL* ssl, const std::string& host) {
  // An address is matched against the certificate's IP entries and gets no server name indication,
  // which TLS defines for DNS names only.
  if (is_ip_address(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  // Two separate settings: the first tells the server which name is wanted, the second makes
  // verification compare the certificate with it.
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// Next is the layer beneath the WebSocket: a TCP stream, or a TLS stream over one. The methods
// reach the TCP part through get_lowest_layer(), so the same code fits both.
template <class Next>
class BeastSignalSocket final : public SignalSocket {
 public:
  template <class... Args>
  explicit BeastSignalSocket(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Next>& ws() { return ws_; }

  asio::awaitable<std::expected<SignalFrame, Error>> read() override {
    // async_read appends to the buffer, so without this the next frame would begin with the bytes
    // of the previous one.
    buffer_.clear();
    auto [error, size] = co_await ws_.async_read(buffer_, use_tuple);
    if (error) co_return std::unexpected(Error{Error::Kind::Unreachable, error.message()});
    co_return SignalFrame{beast::buffers_to_string(buffer_.data()), ws_.got_binary()};
  }

  asio::awaitable<std::expected<void, Error>> write(const std::string& frame) override {
    auto [error, size] = co_await ws_.async_write(asio::buffer(frame), use_tuple);
    if (error) co_return std::unexpected(Error{Error::Kind::Unreachable, error.message()});
    co_return std::expected<void, Error>{};
  }

  asio::awaitable<void> close() override {
    // Without a completed upgrade, or after the connection has ended, there is no peer to shake
    // hands with.
    if (!ws_.is_open()) co_return;
    // The outcome is dropped on purpose of the cut() below, which releases the TCP connection
    // whether or not the peer answered.
    co_await ws_.async_close(websocket::close_code::normal, use_tuple);
    cut();
  }

  void cut() override {
    boost::system::error_code ignored;
    // The error is ignored because the socket may already be disconnected; close() then cancels
    // what is still pending on the stream.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
};

using PlainSocket = BeastSignalSocket<beast::tcp_stream>;
using TlsSocket = BeastSignalSocket<beast::ssl_stream<beast::tcp_stream>>;

template <class Socket>
asio::awaitable<std::expected<void, Error>> upgrade(Socket& socket, const SignalAddress& address,
                                                    const std::string& target, std::chrono::milliseconds timeout) {
  auto& ws = socket.ws();
  // The TCP stream's deadline from the connect step must be lifted first: the WebSocket stream has
  // its own timers, and a leftover deadline would later end a healthy connection.
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = timeout;
  timeouts.idle_timeout = websocket::stream_base::none();  // the session pings on its own
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  // The same limit as in the decoder, so an oversized message fails the read before it is
  // collected whole.
  ws.read_message_max(max_signal_frame);
  ws.binary(true);
  websocket::response_type response;
  auto [error] = co_await ws.async_handshake(response, address.host_header(), target, use_tuple);
  // Only in this case does the response hold an HTTP answer worth showing; the server was reached
  // but said no.
  if (error == websocket::error::upgrade_declined)
    co_return std::unexpected(Error{Error::Kind::Refused, refusal_text(response)});
  if (error == beast::error::timeout)
    co_return std::unexpected(Error{Error::Kind::Timeout, fmt::format("{} (no upgrade)", address.log_text())});
  if (error) co_return std::unexpected(unreachable(address, error));
  co_return std::expected<void, Error>{};
}

}  // namespace

std::shared_ptr<asio::ssl::context> tls_client_context() {
  return shared_while_used<asio::ssl::context>([] {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code ignored;
    // A failure to load the roots isn't reported here. Since peer verification is on, it shows up
    // later as failed handshakes.
    context->set_default_verify_paths(ignored);
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
  });
}

// Address and target are taken by value, so they live in the coroutine's frame across the waits;
// upgrade() may therefore borrow them by reference while it is awaited.
asio::awaitable<std::expected<std::unique_ptr<SignalSocket>, Error>> SignalSocket::open(
    Strand strand, SignalAddress address, std::string target, std::chrono::milliseconds timeout,
    std::shared_ptr<asio::ssl::context> tls) {
  tcp::resolver resolver(strand);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(address.bare_host(), std::to_string(address.port), use_tuple);
  if (resolve_error) co_return std::unexpected(unreachable(address, resolve_error));

  if (!address.secure) {
    auto socket = std::make_unique<PlainSocket>(strand);
    beast::get_lowest_layer(socket->ws()).expires_after(timeout);
    auto [error, endpoint] = co_await beast::get_lowest_layer(socket->ws()).async_connect(endpoints, use_tuple);
    if (error) co_return std::unexpected(unreachable(address, error));
    if (auto upgraded = co_await upgrade(*socket, address, target, timeout); !upgraded)
      co_return std::unexpected(upgraded.error());
    co_return std::move(socket);
  }

  if (!tls) tls = tls_client_context();
  auto socket = std::make_unique<TlsSocket>(strand, *tls);
  auto& ws = socket->ws();
  // Without brackets, as an IPv6 address in brackets would not be recognised as an address by
  // require_host().
  const std::string host = address.bare_host();
  // Has to happen before the handshake, which is when the certificate is checked.
  if (!require_host(ws.next_layer().native_handle(), host))
    co_return std::unexpected(Error{Error::Kind::Unreachable, fmt::format("{} (host name not usable)", host)});
  ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
  // One deadline spans both the TCP connect and the TLS handshake; upgrade() lifts it and gives
  // the WebSocket handshake its own of the same length.
  beast::get_lowest_layer(ws).expires_after(timeout);
  auto [error, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
  if (error) co_return std::unexpected(unreachable(address, error));
  auto [tls_error] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tls_error) co_return std::unexpected(unreachable(address, tls_error));
  if (auto upgraded = co_await upgrade(*socket, address, target, timeout); !upgraded)
    co_return std::unexpected(upgraded.error());
  co_return std::move(socket);
}

}  // namespace kest::livekit
