/*
 * Runs Chromium through a chromedriver child process. The constructor picks a port, starts the
 * driver, polls it until it answers and opens a session; a failed step leaves session_ empty and a
 * reason in failure_. execute, execute_async and navigate each post one blocking HTTP request
 * under that session and read the answer's "value". The destructor undoes whatever part was
 * reached. To confine the browser, call enter_loopback_only_network before building a WebDriver,
 * because child processes inherit the network namespace.
 */
#include "engine/web_driver.hpp"

#include <curl/curl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace kest::engine::testing {

namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that chromedriver can bind the same port.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// libcurl may call this several times for one response, so it appends; a return value other than
// the byte count would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

bool enter_loopback_only_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // A new namespace starts with lo down. Its flags are read first so that adding IFF_UP keeps the
  // rest.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

WebDriver::WebDriver(const std::vector<std::string>& extra_args) {
  port_ = free_port();
  char profile_template[] = "/tmp/kest-chromium-XXXXXX";
  if (!mkdtemp(profile_template)) {
    failure_ = "no temporary profile folder";
    return;
  }
  profile_ = profile_template;
  std::string port_arg = "--port=" + std::to_string(port_);
  const char* argv[] = {"chromedriver", port_arg.c_str(), "--allowed-ips=127.0.0.1", nullptr};
  if (posix_spawnp(&driver_, "chromedriver", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    // Keeps the destructor from signalling or waiting for a process that was never started.
    driver_ = -1;
    failure_ = "chromedriver does not start";
    return;
  }
  // Bounded wait for the driver to listen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!request("GET", "/status", nullptr)) {
    if (std::chrono::steady_clock::now() > deadline) {
      failure_ = "chromedriver does not answer";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Chromium by default leaves loopback out of its ICE candidates and hides local addresses behind
  // mDNS names; two of these switches undo that.
  nlohmann::json args = {"--headless",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--disable-quic",
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--user-data-dir=" + profile_,
                         "--allow-loopback-in-peer-connection",
                         "--disable-features=WebRtcHideLocalIpsWithMdns",
                         "--autoplay-policy=no-user-gesture-required"};
  for (const auto& arg : extra_args) args.push_back(arg);
  nlohmann::json body = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"}, {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
  auto answer = request("POST", "/session", &body);
  // request ignores the HTTP status, and a WebDriver error also comes under "value", so the
  // session id is what tells success.
  if (!answer || !(*answer)["value"].contains("sessionId")) {
    failure_ = "no Chromium session: " + (answer ? answer->dump() : std::string("no answer"));
    return;
  }
  session_ = (*answer)["value"]["sessionId"];
}

WebDriver::~WebDriver() {
  // The session ends first, while the driver can still close Chromium. The driver is then reaped
  // before the profile folder is removed.
  if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
  // A pid of -1 would make kill signal every process it is permitted to.
  if (driver_ > 0) {
    kill(driver_, SIGTERM);
    waitpid(driver_, nullptr, 0);
  }
  if (!profile_.empty()) std::filesystem::remove_all(profile_);
}

std::optional<nlohmann::json> WebDriver::request(const std::string& method, const std::string& path,
                                                 const nlohmann::json* body) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string response, payload = body ? body->dump() : "";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // Bounds each command, so a script that runs longer than 60 seconds ends as "no answer".
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // libcurl does not copy this body, so `payload` has to live until curl_easy_perform returns.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return std::nullopt;
  auto parsed = nlohmann::json::parse(response, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) {
  nlohmann::json body = {{"script", script}, {"args", args}};
  auto answer = request("POST", "/session/" + session_ + "/execute/sync", &body);
  if (!answer) return {{"error", "no answer"}};
  return (*answer)["value"];
}

bool WebDriver::navigate(const std::string& url) {
  nlohmann::json body = {{"url", url}};
  auto answer = request("POST", "/session/" + session_ + "/url", &body);
  // A successful navigation answers null, an error an object.
  return answer && (*answer)["value"].is_null();
}

nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  nlohmann::json body = {{"script", script}, {"args", args}};
  auto answer = request("POST", "/session/" + session_ + "/execute/async", &body);
  if (!answer) return {{"error", "no answer"}};
  return (*answer)["value"];
}

}  // namespace kest::engine::testing
