#pragma once
// An empty folder of the running test's own in the build folder: on a real
// disk, where a save takes long enough to be cut, and left behind for a look
// after a failure.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kest::hardening {

inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder = std::filesystem::current_path() / (prefix + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace kest::hardening
