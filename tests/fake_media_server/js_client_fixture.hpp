#pragma once
// The LiveKit JS client in headless Chromium (fake camera), inside a network
// namespace whose only interface is loopback, against an in-process fake
// media server. The page and the client's bundle come from a fake Kest
// server, so that the page is a secure context (127.0.0.1).

#include <chrono>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/web_driver.hpp"
#include "fake_media_server/js_client_page.hpp"
#include "fake_media_server/fake_media_server.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::test {

class JsClientFixture : public ::testing::Test {
 protected:
  virtual FakeMediaServerOptions server_options() { return {}; }
  virtual std::vector<std::string> chromium_flags() {
    return {"--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"};
  }

  void SetUp() override {
    if (!engine::testing::enter_loopback_only_network())
      GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
    ASSERT_TRUE(bundle) << "the LiveKit JS client is missing: run scripts/setup";
    std::stringstream text;
    text << bundle.rdbuf();
    pages = std::make_unique<FakeKestServer>();
    pages->on("GET", "/",
              Reply::text("<!doctype html><html><body><script src=\"/livekit-client.js\"></script>"
                          "</body></html>"));
    pages->on("GET", "/livekit-client.js", Reply::text(text.str(), 200, "text/javascript"));
    server = std::make_unique<FakeMediaServer>(server_options());
    driver = std::make_unique<engine::testing::WebDriver>(chromium_flags());
    ASSERT_TRUE(driver->ok()) << driver->failure();
    ASSERT_TRUE(driver->navigate(pages->base() + "/"));
    auto ready = driver->execute(std::string(kPageScript) + "return typeof LivekitClient;");
    ASSERT_EQ(ready, "object") << ready.dump();
  }

  void TearDown() override {
    // The JS client's own account of a failure.
    if (HasFailure() && driver && driver->ok())
      for (const auto& line : driver->execute("return clientLog;")) std::cerr << "js: " << line.dump() << "\n";
    driver.reset();
    server.reset();
    pages.reset();
  }

  // Runs `body` (an async function body that may use `args`) and answers
  // what it returns, or {"error": ...}.
  nlohmann::json run(std::string_view body, const nlohmann::json& args = nlohmann::json::array()) {
    const std::string script =
        "const done = arguments[arguments.length - 1]; const args = arguments;\n"
        "(async () => {\n" +
        std::string(body) + "\n})().then(done, e => done({error: String(e)}));";
    return driver->execute_async(script, args);
  }

  // `options` as the page's joinRoom takes them.
  nlohmann::json join(const std::string& name, const std::string& room,
                      const nlohmann::json& options = nlohmann::json::object()) {
    return run("return {sid: await joinRoom(args[0], args[1], args[2], args[3])};",
               {name, server->url(), server->token(room, name), options});
  }

  // Polls what `name` received until `done` holds, within a bound.
  nlohmann::json poll(const std::string& name, const std::function<bool(const nlohmann::json&)>& done,
                      std::chrono::seconds within = std::chrono::seconds(45)) {
    nlohmann::json last;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      last = run("return await received(args[0]);", {name});
      if (last.contains("error") || done(last)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return last;
  }

  // Whether the server receives media of that participant's track, within a bound.
  bool server_receives(const std::string& room, const std::string& identity, livekit::TrackSource source) {
    for (int i = 0; i < 150; ++i) {
      for (const auto& track : server->tracks(room))
        if (track.identity == identity && track.source == source && track.receiving) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static int decoded(const nlohmann::json& received, const std::string& key) {
    if (!received.contains("videos") || !received["videos"].contains(key)) return 0;
    return received["videos"][key].value("decoded", 0);
  }

  std::unique_ptr<FakeKestServer> pages;
  std::unique_ptr<FakeMediaServer> server;
  std::unique_ptr<engine::testing::WebDriver> driver;
};

}  // namespace kest::test
