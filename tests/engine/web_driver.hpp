#pragma once
// Drives headless Chromium through chromedriver's W3C WebDriver HTTP API.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kest::engine::testing {

class WebDriver {
 public:
  // Starts chromedriver and a headless Chromium session, with `extra_args`
  // on Chromium's command line; check ok().
  explicit WebDriver(const std::vector<std::string>& extra_args = {});
  ~WebDriver();

  bool ok() const { return !session_.empty(); }
  const std::string& failure() const { return failure_; }
  // Runs a script (its body gets `arguments`), answers its return value, or
  // the WebDriver error as {"error": ...}.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // The same for a script that calls arguments[arguments.length - 1] with its result.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Loads `url` in the session's window; false when it does not load.
  bool navigate(const std::string& url);

 private:
  std::optional<nlohmann::json> request(const std::string& method, const std::string& path, const nlohmann::json* body);

  pid_t driver_ = -1;
  int port_ = 0;
  std::string profile_;
  std::string session_;
  std::string failure_;
};

// Moves the process into a network namespace of its own whose only interface
// is loopback (up), so that nothing a browser does can reach another address.
// Must run before the process starts any thread. False when not permitted.
bool enter_loopback_only_network();

}  // namespace kest::engine::testing
