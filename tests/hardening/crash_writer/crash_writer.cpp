// Saves one target again and again through the program's own writers, so
// that a test can kill it at any point of a save:
//
//   kest_crash_writer store <accounts.json> <first generation>
//   kest_crash_writer file <path> <first generation>
//   kest_crash_writer download <server base> <path> <first generation>
//
// Before each save it writes "start N" to stdout, after it "done N", each
// line in one write so that a kill never cuts one. It stops by itself after
// a bounded number of saves or seconds; a failed save ends it with status 1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/store/store_file.hpp"
#include "core/api/api_client.hpp"
#include "core/file/file.hpp"
#include "core/rt/runtime.hpp"
#include "hardening/crash_content.hpp"

namespace {

using namespace kest;

constexpr long max_saves = 2000;
constexpr auto max_time = std::chrono::seconds(60);

void say(std::string_view what, long generation) {
  const std::string line = std::string(what) + " " + std::to_string(generation) + "\n";
  // One write of a short line to a pipe is atomic.
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

int usage() {
  std::fputs("usage: kest_crash_writer store|file <path> <first> | download <base> <path> <first>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view mode = argv[1];
  const bool download = mode == "download";
  if (download ? argc != 5 : argc != 4) return usage();
  const std::filesystem::path path = argv[download ? 3 : 2];
  const long first = std::strtol(argv[download ? 4 : 3], nullptr, 10);

  std::optional<api::ApiClient> client;
  if (download) client.emplace(argv[2], api::CookieJar{});

  const auto deadline = std::chrono::steady_clock::now() + max_time;
  for (long generation = first; generation < first + max_saves && std::chrono::steady_clock::now() < deadline;
       ++generation) {
    say("start", generation);
    bool saved = false;
    if (mode == "store") {
      saved = store::write_store_file(path, hardening::saved_content(generation)).has_value();
    } else if (mode == "file") {
      saved = file::replace_file(path, hardening::file_content(generation), 0600).has_value();
    } else if (download) {
      const auto done = boost::asio::co_spawn(rt::runtime().executor(),
                                              client->download(client->url(hardening::recording_path(generation)), path),
                                              boost::asio::use_future)
                            .get();
      saved = done.has_value();
    } else {
      return usage();
    }
    if (!saved) {
      std::fprintf(stderr, "saving generation %ld failed\n", generation);
      return 1;
    }
    say("done", generation);
  }
  return 0;
}
