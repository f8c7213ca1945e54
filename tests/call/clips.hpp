#pragma once
// Test clips made by the real ffmpeg, in a fresh folder per test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "call/media/child_process.hpp"

namespace kest::call::testing {

// Runs ffmpeg with `args` (after "-v error -y"); true when it succeeded.
inline bool run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y", "-nostdin"});
  auto started = ChildProcess::start({.program = "ffmpeg", .args = std::move(args)});
  return started && started->wait() == 0;
}

struct ClipSpec {
  std::string colour = "0x2060C0";  // red, green, blue
  int width = 64;
  int height = 48;
  std::string rate = "25";
  double seconds = 2;
  bool sound = true;
};

// A lossless clip of one colour (odd sizes kept), with a 440 Hz tone when asked.
inline bool make_clip(const std::filesystem::path& path, const ClipSpec& spec) {
  std::vector<std::string> args{"-f", "lavfi", "-i",
                                "color=c=" + spec.colour + ":size=" + std::to_string(spec.width + 2) + "x" +
                                    std::to_string(spec.height + 2) + ":rate=" + spec.rate +
                                    ":duration=" + std::to_string(spec.seconds)};
  if (spec.sound) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(spec.seconds)});
  }
  args.insert(args.end(), {"-vf", "format=rgb24,crop=" + std::to_string(spec.width) + ":" + std::to_string(spec.height),
                           "-c:v", "ffv1"});
  if (spec.sound) args.insert(args.end(), {"-c:a", "pcm_s16le"});
  args.push_back(path.string());
  return run_ffmpeg(std::move(args));
}

// A folder of its own for one test, removed with it.
class ClipFolder {
 public:
  ClipFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("kest-clips-") + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ClipFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kest::call::testing
