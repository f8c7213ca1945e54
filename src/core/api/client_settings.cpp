// The settings document, the server overview and the avatar upload.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>

#include "core/api/api_client.hpp"
#include "core/api/csrf.hpp"
#include "core/api/multipart.hpp"
#include "core/file/file.hpp"

namespace kest::api {

namespace {

// The whole file, or the system's text of why it could not be read.
std::expected<std::string, ApiError> read_picture(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ApiError::Server{0, file::error_text(errno)});
  // Closes the descriptor on each return below, whether the read worked or not.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the size belongs to the very file that is
  // read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return std::unexpected(ApiError::Server{0, file::error_text(errno)});
  const auto too_large = ApiError::Server{0, "That picture is too large. Choose one under 20 MB."};
  if (info.st_size > static_cast<off_t>(ApiClient::max_avatar_bytes)) return std::unexpected(too_large);
  // Bounded again while reading: the file may grow after the size was looked at.
  std::expected<std::string, int> bytes = file::read_all(fd, ApiClient::max_avatar_bytes);
  if (bytes) return std::move(*bytes);
  // EFBIG is treated as the limit being passed during the read, so the user gets the same text as
  // from the size check above.
  if (bytes.error() == EFBIG) return std::unexpected(too_large);
  return std::unexpected(ApiError::Server{0, file::error_text(bytes.error())});
}

Result<Json> upload_avatar_task(ApiClient self, std::filesystem::path path, std::string file_name,
                                std::string content_type) {
  // The picture is read before any request is made, so a missing or oversized file fails without
  // contacting the server.
  auto bytes = read_picture(path);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // The POST below carries the CSRF token. With none held yet, hello() has to succeed first, which
  // is why the token is read again when the headers are built.
  if (self.csrf().empty()) {
    auto greeting = co_await self.hello();
    if (!greeting) co_return std::unexpected(std::move(greeting.error()));
  }
  auto form = multipart_body({"avatar", std::move(file_name), std::move(content_type), std::move(*bytes)});
  // None comes back for a content type that is not a media type, and also when no random boundary
  // could be made.
  if (!form) co_return std::unexpected(ApiError::Server{0, "That file can't be sent."});
  net::Request request;
  request.method = "POST";
  request.url = self.url("/account/avatar");
  // The content type has to be the one the form returned, since it names the boundary used inside
  // the body.
  request.headers = {{std::string(csrf_header), self.csrf()}, {"Content-Type", std::move(form->content_type)}};
  request.body = std::move(form->body);
  co_return co_await self.send(std::move(request));
}

}  // namespace

Result<Settings> ApiClient::settings() const { return get_json<Settings>("/api/v1/settings"); }

Result<ServerOverview> ApiClient::server_overview() const { return get_json<ServerOverview>("/api/v1/server"); }

Result<Json> ApiClient::upload_avatar(std::filesystem::path path, std::string file_name,
                                      std::string content_type) const {
  return upload_avatar_task(*this, std::move(path), std::move(file_name), std::move(content_type));
}

}  // namespace kest::api
