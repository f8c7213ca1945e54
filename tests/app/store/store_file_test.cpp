/*
 * Checks where the account store's file goes, and how saves and reads behave on a real file
 * system. The file tests work in a TempFolder, save with write_store_file, then look at the bytes,
 * the modes and the neighbouring .new and .bad names, or read the record back with
 * read_store_file. The path test sets environment variables under an EnvGuard instead. Environment
 * and current folder belong to the whole process, so these tests cannot share one with others
 * running at the same time.
 */
#include "app/store/store_file.hpp"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/store_json.hpp"
#include "app/store/store_test_env.hpp"

namespace kest::store {
namespace {

namespace fs = std::filesystem;
using namespace test_env;

// Masks off the file type and the set-id and sticky bits, leaving what 0600 or 0700 compares with.
// If stat fails, the check is recorded and the zeroed info gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(StorePath, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> config_dir, xdg_config_home, home;
    std::optional<fs::path> path;
  };
  // An empty KEST_CONFIG_DIR still counts as set and gives the bare file name, while an empty or
  // relative XDG_CONFIG_HOME is passed over for HOME. Only the last two add tovelin/kest/config.
  const Case cases[] = {
      {"", "/xdg", "/home/u", fs::path("accounts.json")},
      {"/opt/kest", "/xdg", "/home/u", fs::path("/opt/kest/accounts.json")},
      {"/opt/kest/", std::nullopt, std::nullopt, fs::path("/opt/kest/accounts.json")},
      {"rel", std::nullopt, std::nullopt, fs::path("rel/accounts.json")},
      {std::nullopt, "/xdg", "/home/u", fs::path("/xdg/tovelin/kest/config/accounts.json")},
      {std::nullopt, "", "/home/u", fs::path("/home/u/.config/tovelin/kest/config/accounts.json")},
      {std::nullopt, "relative", "/home/u", fs::path("/home/u/.config/tovelin/kest/config/accounts.json")},
      // A value that is not valid text counts as not set.
      {"/bad\xFF", "/xdg", "/home/u", fs::path("/xdg/tovelin/kest/config/accounts.json")},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"KEST_CONFIG_DIR", &c.config_dir}, {"XDG_CONFIG_HOME", &c.xdg_config_home}, {"HOME", &c.home}};
    // Each case sets or unsets all three variables, so nothing from the surrounding environment
    // decides the result.
    for (const auto& [name, value] : vars) {
      if (*value)
        env.set(name, **value);
      else
        env.unset(name);
    }
    EXPECT_EQ(store_path(), c.path) << c.config_dir.value_or("<unset>") << " " << c.xdg_config_home.value_or("<unset>");
  }
}

TEST(StoreFile, WritesPrivateFileInNewPrivateFolders) {
  const TempFolder temp;
  const fs::path path = temp.path / "a" / "b" / "accounts.json";
  Saved saved;
  saved.guest_name = "Guest";
  ASSERT_TRUE(write_store_file(path, saved));
  EXPECT_EQ(read_file(path), encode(saved));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(temp.path / "a"), 0700u);
  EXPECT_EQ(mode_of(temp.path / "a" / "b"), 0700u);
  EXPECT_FALSE(fs::exists(temp.path / "a" / "b" / "accounts.json.new"));
  EXPECT_FALSE(fs::exists(temp.path / "a" / "b" / "accounts.json.bad"));
  EXPECT_EQ(read_store_file(path), saved);

  // The file now there decodes, so this save replaces it without leaving a .bad copy.
  saved.guest_name = "Other";
  ASSERT_TRUE(write_store_file(path, saved));
  EXPECT_EQ(read_store_file(path), saved);
  EXPECT_FALSE(fs::exists(temp.path / "a" / "b" / "accounts.json.bad"));
}

TEST(StoreFile, MovesAFileThatDoesNotDecodeAside) {
  const TempFolder temp;
  const fs::path path = temp.path / "accounts.json";
  write_file(path, "{\"servers\": null}");
  EXPECT_EQ(read_store_file(path), std::nullopt);
  ASSERT_TRUE(write_store_file(path, Saved{}));
  EXPECT_EQ(read_file(temp.path / "accounts.json.bad"), "{\"servers\": null}");
  EXPECT_EQ(read_file(path), encode(Saved{}));
}

TEST(StoreFile, KeepsTheLastFewUndecodableFilesNewestFirst) {
  const TempFolder temp;
  const fs::path path = temp.path / "accounts.json";
  // Two rounds more than there are copies, so the oldest must drop out. With 3 copies, rounds 0 to
  // 4 would leave "bad 4" in .bad, "bad 3" in .bad.1, "bad 2" in .bad.2 and no .bad.3.
  const int rounds = kept_bad_copies + 2;
  for (int round = 0; round < rounds; ++round) {
    // Overwrites the good file from the round before, so each save finds one to move aside.
    write_file(path, "bad " + std::to_string(round));
    ASSERT_TRUE(write_store_file(path, Saved{}));
  }
  EXPECT_EQ(read_file(temp.path / "accounts.json.bad"), "bad " + std::to_string(rounds - 1));
  for (int n = 1; n < kept_bad_copies; ++n) {
    EXPECT_EQ(read_file(temp.path / ("accounts.json.bad." + std::to_string(n))),
              "bad " + std::to_string(rounds - 1 - n));
  }
  EXPECT_FALSE(fs::exists(temp.path / ("accounts.json.bad." + std::to_string(kept_bad_copies))));
}

TEST(StoreFile, AStaleOrPlantedTemporaryFileDoesNotStopTheSave) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& temporary, const fs::path& elsewhere);
  };
  for (const Case& c : {
           Case{"stale file",
                [](const fs::path&temporary, const fs::path&) {
                  // Cut-off JSON, made read-only below: for an ordinary user, simply opening it
                  // again for writing would fail.
                  write_file(temporary, "{\"servers\": [");
                  ::chmod(temporary.c_str(), 0400);
                }},
           Case{"planted link",
                [](const fs::path&temporary, const fs::path&elsewhere) { fs::create_symlink(elsewhere, temporary); }},
       }) {
    SCOPED_TRACE(c.name);
    const TempFolder temp;
    const fs::path path = temp.path / "accounts.json", elsewhere = temp.path / "elsewhere";
    write_file(elsewhere, "not the store's");
    c.plant(temp.path / "accounts.json.new", elsewhere);
    Saved saved;
    saved.guest_name = "Guest";
    ASSERT_TRUE(write_store_file(path, saved));
    EXPECT_EQ(read_store_file(path), saved);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(elsewhere), "not the store's");
    // symlink_status looks at the name itself, so a leftover link would count even if its target
    // were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path / "accounts.json.new")));
  }
}

TEST(StoreFile, ConcurrentWritersLeaveOneWholeFile) {
  const TempFolder temp;
  const fs::path path = temp.path / "accounts.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&path, w] {
      Saved saved;
      // One letter per writer. Any of them may finish last, so only the length is checked
      // afterwards.
      saved.guest_name = std::string(4000, static_cast<char>('a' + w));
      for (int i = 0; i < 25; ++i) write_store_file(path, saved);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::optional<Saved> saved = read_store_file(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->guest_name.size(), 4000u);
  // A save that met a half-written store would have moved it aside as undecodable.
  EXPECT_FALSE(fs::exists(temp.path / "accounts.json.bad"));
}

TEST(StoreFile, RelativePathIsInTheCurrentFolder) {
  const TempFolder temp;
  const fs::path before = fs::current_path();
  fs::current_path(temp.path);
  const bool written = write_store_file("accounts.json", Saved{}).has_value();
  // Restored before the checks and before the temporary folder goes out of scope.
  fs::current_path(before);
  EXPECT_TRUE(written);
  EXPECT_EQ(read_file(temp.path / "accounts.json"), encode(Saved{}));
}

TEST(StoreFile, FailedWriteKeepsTheOldFile) {
  const TempFolder temp;
  write_file(temp.path / "not-a-folder", "x");
  // The parent is a plain file, so no folder can be made there.
  EXPECT_FALSE(write_store_file(temp.path / "not-a-folder" / "accounts.json", Saved{}));
  EXPECT_EQ(read_file(temp.path / "not-a-folder"), "x");

  // The temporary file's place is taken by a folder: the write fails, the
  // store is unchanged.
  const fs::path path = temp.path / "accounts.json";
  ASSERT_TRUE(write_store_file(path, Saved{}));
  fs::create_directory(temp.path / "accounts.json.new");
  Saved changed;
  changed.guest_name = "changed";
  EXPECT_FALSE(write_store_file(path, changed));
  EXPECT_EQ(read_store_file(path), Saved{});
}

TEST(StoreFile, MissingOrUnreadableFileReadsAsNone) {
  const TempFolder temp;
  EXPECT_EQ(read_store_file(temp.path / "missing.json"), std::nullopt);
  EXPECT_EQ(read_store_file(temp.path), std::nullopt);  // a folder
}

}  // namespace
}  // namespace kest::store
