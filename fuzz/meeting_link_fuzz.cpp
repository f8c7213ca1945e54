// Meeting links and server addresses as users paste them (from mail, chat or
// a web page). A link gives a code of ASCII digits and, when it names a
// server, a base address that normalises to itself; a normalised address
// stays the same when normalised again and reads as an http(s) URL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/links/links.hpp"
#include "core/links/url.hpp"

using namespace kest::links;

namespace {

bool is_base(const std::string& server) {
  if (normalize_server(server) != server) return false;
  const auto url = parse_url(server);
  return url && (url->scheme == "http" || url->scheme == "https") && url->host && url->path == "/" && !url->query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto link = parse_meeting_link(text)) {
    if (link->code.empty() || !std::ranges::all_of(link->code, [](char c) { return c >= '0' && c <= '9'; }))
      std::abort();
    if (link->server && !is_base(*link->server)) std::abort();
  }
  if (const auto server = normalize_server(text); server && !is_base(*server)) std::abort();
  if (const auto url = parse_url(text)) {
    if (std::ranges::any_of(url->scheme, [](char c) { return c >= 'A' && c <= 'Z'; })) std::abort();
  }
  return 0;
}
