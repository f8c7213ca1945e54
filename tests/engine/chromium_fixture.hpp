#pragma once
// Headless Chromium on one side, one of our peer connections on the other,
// inside a network namespace whose only interface is loopback.

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/test_peer.hpp"
#include "engine/web_driver.hpp"

namespace kest::engine::testing {

class ChromiumFixture : public ::testing::Test {
 protected:
  // The factory of our side's peer connection.
  virtual std::shared_ptr<PeerConnectionFactory> make_factory() = 0;

  void SetUp() override {
    if (!enter_loopback_only_network()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    driver = std::make_unique<WebDriver>();
    ASSERT_TRUE(driver->ok()) << driver->failure();
    factory = make_factory();
    ASSERT_TRUE(factory);
    peer = std::make_unique<Peer>(factory);
    ASSERT_TRUE(peer->pc);
  }

  void TearDown() override {
    peer.reset();
    driver.reset();
  }

  // Runs an asynchronous script in Chromium in which `gathered(pc)` resolves
  // once `pc` has gathered all its candidates, and `paintedStream(width,
  // height, rgb)` is a stream of a canvas filled with one colour, painted
  // again every frame so that it keeps sending.
  nlohmann::json run(std::string_view script, const nlohmann::json& args = nlohmann::json::array()) {
    static constexpr std::string_view helpers = R"JS(
const gathered = pc => new Promise(resolve => {
  if (pc.iceGatheringState === 'complete') return resolve();
  pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') resolve(); };
});
const paintedStream = (width, height, rgb) => {
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  const context = canvas.getContext('2d');
  const paint = () => { context.fillStyle = 'rgb(' + rgb.join(',') + ')'; context.fillRect(0, 0, width, height); };
  paint();
  setInterval(paint, 33);
  return canvas.captureStream(30);
};
)JS";
    return driver->execute_async(std::string(helpers) + std::string(script), args);
  }

  std::unique_ptr<WebDriver> driver;
  std::shared_ptr<PeerConnectionFactory> factory;
  std::unique_ptr<Peer> peer;
};

}  // namespace kest::engine::testing
