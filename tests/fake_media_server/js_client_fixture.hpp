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
#include "fake_media_server/fake_media_server.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::test {

// Helpers the test scripts share; each JS client in the page is a Room kept
// in `clients` under a name, with what it received.
inline constexpr std::string_view kPageScript = R"JS(
window.clients = {};
window.clientLog = [];
window.addEventListener('unhandledrejection', e => clientLog.push('unhandled ' + String(e.reason)));
LivekitClient.setLogLevel('debug');
LivekitClient.setLogExtension((level, message, context) => {
  if (clientLog.length < 2000) clientLog.push(level + ' ' + message + ' ' + JSON.stringify(context || {}).slice(0, 4000));
});
window.joinRoom = async (name, url, token) => {
  const L = LivekitClient;
  const room = new L.Room({singlePeerConnection: false, adaptiveStream: false, dynacast: false,
                           publishDefaults: {simulcast: false, videoCodec: 'vp8'}});
  const client = {room, videos: {}, data: []};
  room.on(L.RoomEvent.TrackSubscribed, (track, publication, participant) => {
    if (track.kind !== 'video') return;
    const video = track.attach();
    video.muted = true;
    document.body.appendChild(video);
    client.videos[participant.identity + '/' + publication.source] = {track, video};
  });
  room.on(L.RoomEvent.TrackUnsubscribed, (track, publication, participant) => {
    delete client.videos[participant.identity + '/' + publication.source];
  });
  room.on(L.RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    client.data.push({text: new TextDecoder().decode(payload), from: participant ? participant.identity : '',
                      topic: topic || ''});
  });
  await room.connect(url, token, {autoSubscribe: true});
  clients[name] = client;
  return room.localParticipant.sid;
};
// What a client receives: per remote video, frames decoded, size and the
// centre pixel; the data packets.
window.received = async name => {
  const client = clients[name];
  const videos = {};
  for (const [key, {track, video}] of Object.entries(client.videos)) {
    let decoded = 0;
    const stats = await track.receiver.getStats();
    stats.forEach(r => { if (r.type === 'inbound-rtp') decoded = r.framesDecoded || 0; });
    let pixel = [0, 0, 0];
    if (video.videoWidth > 0) {
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth; canvas.height = video.videoHeight;
      const context = canvas.getContext('2d');
      context.drawImage(video, 0, 0);
      pixel = Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data).slice(0, 3);
    }
    videos[key] = {decoded, width: video.videoWidth, pixel};
  }
  return {videos, data: client.data};
};
)JS";

class JsClientFixture : public ::testing::Test {
 protected:
  virtual FakeMediaServerOptions server_options() { return {}; }

  void SetUp() override {
    if (!engine::testing::enter_loopback_only_network())
      GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
    ASSERT_TRUE(bundle) << "the LiveKit JS client is missing: run scripts/setup";
    std::stringstream text;
    text << bundle.rdbuf();
    pages = std::make_unique<FakeKestServer>();
    pages->on("GET", "/", Reply::text("<!doctype html><html><body><script src=\"/livekit-client.js\"></script>"
                                      "</body></html>"));
    pages->on("GET", "/livekit-client.js", Reply::text(text.str(), 200, "text/javascript"));
    server = std::make_unique<FakeMediaServer>(server_options());
    driver = std::make_unique<engine::testing::WebDriver>(
        std::vector<std::string>{"--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"});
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
    const std::string script = "const done = arguments[arguments.length - 1]; const args = arguments;\n"
                               "(async () => {\n" +
                               std::string(body) + "\n})().then(done, e => done({error: String(e)}));";
    return driver->execute_async(script, args);
  }

  nlohmann::json join(const std::string& name, const std::string& room) {
    return run("return {sid: await joinRoom(args[0], args[1], args[2])};",
               {name, server->url(), server->token(room, name)});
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
