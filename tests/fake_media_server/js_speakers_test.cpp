// Active speakers measured from the audio levels the LiveKit JS client's
// published audio carries.
#include <cmath>
#include <cstdint>
#include <fstream>

#include "fake_media_server/js_client_fixture.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// Chromium's microphone plays a steady tone from a file.
class JsSpeakers : public JsClientFixture {
 protected:
  // The tone is written before its path goes into the flags, so the file exists by the time a
  // browser is started with them. The fixture's own flags are kept and this one is added at the
  // end.
  std::vector<std::string> chromium_flags() override {
    const std::string tone = ::testing::TempDir() + "/fake_media_server_tone.wav";
    write_tone(tone);
    auto flags = JsClientFixture::chromium_flags();
    flags.push_back("--use-file-for-fake-audio-capture=" + tone);
    return flags;
  }

  // Five seconds of a 440 Hz sine at half scale, 48 kHz mono, 16 bits.
  static void write_tone(const std::string& path) {
    // 48000 * 5 gives 240000 samples, and at two bytes a sample 480000 bytes of data.
    constexpr std::uint32_t rate = 48000, samples = rate * 5;
    std::ofstream out(path, std::ios::binary);
    // Copies the integer's bytes as they lie in memory, which matches WAV's little-endian fields
    // on a little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining header plus
    // the data, here 480036.
    u32(36 + samples * 2);
    out << "WAVEfmt ";
    // In order: format chunk length, PCM, one channel, sample rate, 96000 bytes a second, 2 bytes
    // a frame, 16 bits a sample.
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    out << "data";
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * i / rate))));
  }

  nlohmann::json speakers(const std::string& name) {
    return run("return clients[args[0]].room.activeSpeakers.map(p => p.identity);", {name});
  }
  nlohmann::json wait_for_speakers(const std::string& name, const nlohmann::json& wanted) {
    nlohmann::json now;
    // Up to 150 polls with 100 ms pauses, so about 15 seconds plus the scripts' own time. On a
    // timeout the last list seen is returned, and the caller's comparison then prints it.
    for (int i = 0; i < 150 && (now = speakers(name)) != wanted; ++i) std::this_thread::sleep_for(100ms);
    return now;
  }
};

TEST_F(JsSpeakers, AClientIsASpeakerWhileItsMicrophoneCarriesSound) {
  ASSERT_TRUE(join("alice", "speakers").contains("sid"));
  ASSERT_TRUE(join("bob", "speakers").contains("sid"));
  auto on = run("await clients.alice.room.localParticipant.setMicrophoneEnabled(true); return {ok: true};");
  ASSERT_TRUE(on.value("ok", false)) << on.dump();

  EXPECT_EQ(wait_for_speakers("bob", {"alice"}), nlohmann::json({"alice"}));
  // The publisher's own list must name her too, not just the list of those who hear her.
  EXPECT_EQ(wait_for_speakers("alice", {"alice"}), nlohmann::json({"alice"}));
  auto level = run("return clients.bob.room.remoteParticipants.get('alice').audioLevel;");
  EXPECT_GT(level.get<double>(), 0.05) << level.dump();

  run("await clients.alice.room.localParticipant.setMicrophoneEnabled(false); return {};");
  EXPECT_EQ(wait_for_speakers("bob", nlohmann::json::array()), nlohmann::json::array());
}

}  // namespace
}  // namespace kest::test
