// fake_media_server: the fake LiveKit media server on 127.0.0.1, for
// end-to-end tests of the real program.
//
//   fake_media_server [--port N] [--key K] [--secret S] [--script FILE]
//                     [--enabled-codecs MIME,...] [--refuse-tracks REASON-NUMBER]
//
// Prints "url ws://127.0.0.1:<port>" once it listens, then carries out the
// script file's commands and those arriving on standard input (see
// script_command.hpp), printing one line for each: its answer, "ok", or
// "error <why>".
// Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_media_server/fake_media_server.hpp"
#include "fake_media_server/script_command.hpp"

namespace {

int usage() {
  std::cerr << "usage: fake_media_server [--port N] [--key K] [--secret S] [--script FILE]"
               " [--enabled-codecs MIME,...] [--refuse-tracks REASON-NUMBER]\n";
  return 2;
}

void run_line(kest::test::FakeMediaServer& server, const std::string& line) {
  auto result = kest::test::media::run_script_command(server, line);
  if (!result)
    std::cout << "error " << result.error() << std::endl;
  else if (!result->empty())
    std::cout << *result << std::endl;
  else if (!line.empty() && !line.starts_with("#"))
    std::cout << "ok" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  kest::test::FakeMediaServerOptions options;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (flag == "--port")
      options.port = static_cast<std::uint16_t>(std::stoi(value));
    else if (flag == "--key")
      options.api_key = value;
    else if (flag == "--secret")
      options.api_secret = value;
    else if (flag == "--script")
      script = value;
    else if (flag == "--enabled-codecs") {
      options.enabled_publish_codecs.clear();
      std::istringstream list(value);
      for (std::string mime; std::getline(list, mime, ',');) options.enabled_publish_codecs.push_back(mime);
    } else if (flag == "--refuse-tracks") {
      const int reason = std::stoi(value);
      if (!livekit::RequestResponse::Reason_IsValid(reason)) return usage();
      options.refuse_tracks = static_cast<livekit::RequestResponse::Reason>(reason);
    }
    else
      return usage();
  }
  // Signals are taken by this thread alone, before any other starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  kest::test::FakeMediaServer server(options);
  std::cout << "url " << server.url() << std::endl;
  if (!script.empty()) {
    std::ifstream file(script);
    if (!file) {
      std::cerr << "fake_media_server: cannot read " << script << "\n";
      return 1;
    }
    for (std::string line; std::getline(file, line);) run_line(server, line);
  }
  std::thread commands([&server] {
    for (std::string line; std::getline(std::cin, line);) run_line(server, line);
  });
  commands.detach();  // standard input may never end; the process does
  int signal = 0;
  sigwait(&stop, &signal);
  std::cout.flush();
  std::_Exit(0);
}
