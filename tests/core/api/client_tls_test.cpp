// HTTPS: a server whose certificate the system's roots do not vouch for is
// not talked to.
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/api/api_client.hpp"
#include "client_fixture.hpp"

namespace kest::api::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// A TLS context with a fresh self-signed certificate for 127.0.0.1.
ssl::context self_signed_context() {
  ssl::context context(ssl::context::tls_server);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(context.native_handle(), cert);
  SSL_CTX_use_PrivateKey(context.native_handle(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

TEST(ClientTls, ASelfSignedCertificateIsRefused) {
  asio::io_context io;
  ssl::context context = self_signed_context();
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  bool handshake_started = false;
  tcp::socket socket(io);
  ssl::stream<tcp::socket&> stream(socket, context);
  asio::streambuf request;
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(hello_json().size()) +
      "\r\n\r\n" + hello_json();
  // Were the certificate accepted, the greeting would be answered.
  acceptor.async_accept(socket, [&](const boost::system::error_code& error) {
    if (error) return;
    handshake_started = true;
    stream.async_handshake(ssl::stream_base::server, [&](const boost::system::error_code& error) {
      if (error) return;
      asio::async_read_until(stream, request, "\r\n\r\n", [&](const boost::system::error_code& error, std::size_t) {
        if (!error)
          asio::async_write(stream, asio::buffer(answer), [](const boost::system::error_code&, std::size_t) {});
      });
    });
  });
  std::thread server([&] { io.run_for(std::chrono::seconds(30)); });

  const ApiClient client("https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), {});
  EXPECT_EQ(run_io(client.hello()), std::unexpected(ApiError::Unreachable{}));
  io.stop();
  server.join();
  EXPECT_TRUE(handshake_started);
}

}  // namespace
}  // namespace kest::api::testing
