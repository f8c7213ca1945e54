/*
 * Checks that saved servers, preferences and session cookies survive a trip through `Store`, with
 * the cookies going to the desktop's credential store and the rest to accounts.json. The first
 * tests call `remember` and `forget` on plain `Saved` values. Later ones point KEST_CONFIG_DIR at
 * a temporary folder, load, change `saved`, save, wait, and then read the file or ask libsecret
 * directly. Saving is asynchronous, so a test has to wait for it before it looks at the result.
 * Tests that need a missing Secret Service or a failing write run in a child process, which
 * reports through its exit code and its stderr.
 */
#include "app/store/store.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/store/store_json.hpp"
#include "core/log/log.hpp"
#include "app/store/store_test_env.hpp"

namespace kest::store {
namespace {

namespace fs = std::filesystem;
using namespace test_env;

// The two fields between the name and the jar stay empty, so a comparison of whole servers in
// these tests turns on url, name and jar.
SavedServer server(const std::string& url, const std::string& name = "", Jar jar = {}) {
  return SavedServer{url, name, "", "", std::move(jar)};
}

// Fields other than the servers and the current url keep their defaults, so comparing whole
// `Saved` values also shows that the call under test left those alone.
Saved saved_of(std::vector<SavedServer> servers, std::optional<std::string> current) {
  Saved saved;
  saved.servers = std::move(servers);
  saved.current = std::move(current);
  return saved;
}

// A url already in the list keeps its position and is replaced as a whole: in the third case the
// old jar {k: v} is gone afterwards, because the new entry has none. With the url listed twice,
// only the first entry changes, so "1", "2" becomes "3", "2". Urls compare by case, so "a" is
// added next to "A". In each case the remembered url ends up as current.
TEST(StoreRemember, AddsOrReplacesInPlaceAndMakesCurrent) {
  struct Case {
    Saved before;
    SavedServer remembered;
    Saved after;
  };
  const Case cases[] = {
      {Saved{}, server("a", "A"), saved_of({server("a", "A")}, "a")},
      {saved_of({server("a"), server("b")}, "a"), server("c"), saved_of({server("a"), server("b"), server("c")}, "c")},
      {saved_of({server("a", "old", {{"k", "v"}}), server("b")}, "b"), server("a", "new"),
       saved_of({server("a", "new"), server("b")}, "a")},
      {saved_of({server("a", "1"), server("a", "2")}, std::nullopt), server("a", "3"),
       saved_of({server("a", "3"), server("a", "2")}, "a")},
      {saved_of({server("A")}, std::nullopt), server("a"), saved_of({server("A"), server("a")}, "a")},
  };
  for (const Case& c : cases) {
    // Works on a copy, since the table is const and `remember` changes its argument in place.
    Saved saved = c.before;
    Store::remember(saved, c.remembered.clone());
    EXPECT_EQ(saved, c.after);
  }
}

// When the current server goes, the first one left takes over: removing b from a, b, c with b
// current makes a current, and an empty list leaves no current at all. A current url that is not
// in the list is repaired the same way, as "x" becomes "a". Forgetting a server that is not
// current leaves current alone. Duplicates of the url all go, and "A" does not match "a".
TEST(StoreForget, RemovesEveryEntryAndMovesCurrent) {
  struct Case {
    Saved before;
    std::string url;
    Saved after;
  };
  const Case cases[] = {
      {saved_of({server("a"), server("b"), server("c")}, "b"), "b", saved_of({server("a"), server("c")}, "a")},
      {saved_of({server("a")}, "a"), "a", saved_of({}, std::nullopt)},
      {saved_of({server("a"), server("b")}, "x"), "x", saved_of({server("a"), server("b")}, "a")},
      {saved_of({}, "x"), "x", saved_of({}, std::nullopt)},
      {saved_of({server("a"), server("b")}, "b"), "a", saved_of({server("b")}, "b")},
      {saved_of({server("a"), server("b"), server("a")}, "a"), "a", saved_of({server("b")}, "b")},
      {saved_of({server("a")}, "a"), "A", saved_of({server("a")}, "a")},
  };
  for (const Case& c : cases) {
    Saved saved = c.before;
    Store::forget(saved, c.url);
    EXPECT_EQ(saved, c.after);
  }
}

// A missing folder and an unreadable file both give a default `Saved` rather than an error, so the
// application can start in either case.
TEST(Store, LoadGivesDefaultsForMissingOrBadFileAndSaveWritesIt) {
  const TempFolder temp;
  EnvGuard env;
  // Two levels that do not exist yet, so the save further down has to create both.
  const fs::path folder = temp.path / "new" / "config";
  env.set("KEST_CONFIG_DIR", folder.string());
  EXPECT_EQ(Store::load().saved, Saved{});  // missing folder

  Store store = Store::load();
  store.saved.guest_name = "Guest";
  store.saved.prefs.hide_self = true;
  save_now(store);
  // Compares the whole text, so the file must be exactly what `encode` gives, with nothing before
  // or after it.
  EXPECT_EQ(read_file(folder / "accounts.json"), encode(store.saved));
  EXPECT_EQ(Store::load().saved, store.saved);

  write_file(folder / "accounts.json", "not json");
  EXPECT_EQ(Store::load().saved, Saved{});
}

// Two folders start with the same mode and are treated differently: the default one is narrowed to
// its owner, while one named through KEST_CONFIG_DIR keeps the mode its user gave it.
TEST(Store, KeepsTheDefaultFolderPrivateAndLeavesANamedOneAlone) {
  const TempFolder temp;
  EnvGuard env;
  // KEST_CONFIG_DIR would take the place of the default folder, so it has to be unset for
  // XDG_CONFIG_HOME to decide.
  env.unset("KEST_CONFIG_DIR");
  env.set("XDG_CONFIG_HOME", (temp.path / "xdg").string());
  const fs::path own = temp.path / "xdg" / "tovelin" / "kest" / "config", named = temp.path / "named";
  for (const fs::path& folder : {own, named}) {
    fs::create_directories(folder);
    // Sets the mode explicitly because `create_directories` is subject to the umask. Starting from
    // 0755 makes a change to 0700, or the lack of one, visible.
    fs::permissions(folder, fs::perms(0755));
  }
  Store store = Store::load();
  save_now(store);
  EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));

  env.set("KEST_CONFIG_DIR", named.string());
  Store elsewhere = Store::load();
  save_now(elsewhere);
  EXPECT_EQ(fs::status(named).permissions(), fs::perms(0755));
  // The file itself is limited to its owner even where the folder can be read by others.
  EXPECT_EQ(fs::status(named / "accounts.json").permissions(), fs::perms(0600));
}

// Twenty saves are started without waiting in between. The file must end up with the last state,
// "Guest 19"; if an earlier save landed after a later one, it would hold a lower number.
TEST(Store, SaveReturnsBeforeTheFileIsWrittenAndKeepsTheOrder) {
  const TempFolder temp;
  EnvGuard env;
  env.set("KEST_CONFIG_DIR", temp.path.string());
  Store store = Store::load();
  for (int round = 0; round < 20; ++round) {
    store.saved.guest_name = "Guest " + std::to_string(round);
    store.save();
  }
  // Stops the test if the saves have not ended in time, since reading the file then could give an
  // earlier round.
  ASSERT_TRUE(store.wait_saved(std::chrono::seconds(10)));
  EXPECT_EQ(read_file(temp.path / "accounts.json"), encode(store.saved));
}

// A change made through `global_mut` must show through `prefs`, and the value set before `install`
// must still be there, so the accessors have to reach one and the same store.
TEST(Store, GlobalHoldsTheInstalledStore) {
  Store store;
  store.saved.prefs.camera = "cam";
  Store::install(std::move(store));
  Store::global_mut().saved.prefs.mirror = false;
  EXPECT_EQ(Store::global().saved.prefs.camera, "cam");
  EXPECT_FALSE(Store::prefs().mirror);
}

// The entry of a url as the credential store holds it, read with libsecret
// directly; none when there is none. Fails the test when the credential
// store cannot be reached.
std::optional<std::string> stored_secret(const std::string& url) {
  // The attribute list ends at the entry with a null name. Without a flag that says otherwise,
  // libsecret also matches the schema name, so this has to be the same `credential_schema` that
  // the store writes with.
  static const SecretSchema schema = {
      credential_schema, SECRET_SCHEMA_NONE, {{"url", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  GError* error = nullptr;
  // The attributes are passed as name and value pairs closed by a null pointer. A null result
  // means either no entry or a failure, and only `error` tells the two apart.
  gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "url", url.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << "credential store: " << (error ? error->message : "");
  if (error) g_error_free(error);
  if (secret == nullptr) return std::nullopt;
  // The text is copied first, because `secret_password_free` wipes the memory before it releases
  // it.
  std::string text = secret;
  secret_password_free(secret);
  return text;
}

// Puts an entry into the credential store without going through `Store`, so a test can set up what
// a load will find. An entry with the same url is replaced.
void store_secret(const std::string& url, const std::string& secret) {
  static const SecretSchema schema = {
      credential_schema, SECRET_SCHEMA_NONE, {{"url", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  GError* error = nullptr;
  secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", secret.c_str(), nullptr, &error, "url",
                             url.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << "credential store: " << (error ? error->message : "");
  if (error) g_error_free(error);
}

// Server addresses no other test uses: the credential store is shared by
// tests that run at the same time.
std::string unique_url(const std::string& name) {
  // The process id separates test programs that run at once, and the test name separates tests
  // within one program. Call it only while a test runs, since there is no current test info
  // otherwise.
  return "https://" + name + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".test";
}

TEST(StoreCredentials, CookiesRoundTripThroughTheCredentialStoreOnly) {
  const TempFolder temp;
  EnvGuard env;
  env.set("KEST_CONFIG_DIR", temp.path.string());
  const std::string a = unique_url("a"), b = unique_url("b"), c = unique_url("c");

  Store store = Store::load();
  Store::remember(store.saved, server(a, "A", {{"sid", "cookie-a"}, {"csrf", "x\"y"}}));
  Store::remember(store.saved, server(b, "B", {{"sid", "cookie-b"}}));
  Store::remember(store.saved, server(c, "C"));  // no cookies: no entry
  save_now(store);

  // The jar is stored as compact JSON with its keys in order: csrf comes before sid although sid
  // was given first, and the quote in x"y is escaped.
  EXPECT_EQ(stored_secret(a), R"({"csrf":"x\"y","sid":"cookie-a"})");
  EXPECT_EQ(stored_secret(b), R"({"sid":"cookie-b"})");
  EXPECT_EQ(stored_secret(c), std::nullopt);
  const std::string file = read_file(temp.path / "accounts.json");
  // Both sid values contain "cookie-", so one search covers them. The search for "jar" makes sure
  // that not even an empty field is written.
  EXPECT_EQ(file.find("cookie-"), std::string::npos);
  EXPECT_EQ(file.find("jar"), std::string::npos);

  Store reloaded = Store::load();
  // The file has no jars, so this equality holds only if loading fetched them from the credential
  // store again.
  EXPECT_EQ(reloaded.saved, store.saved);

  // A new sign-in replaces the cookies; forgetting removes the entry.
  Store::remember(reloaded.saved, server(a, "A", {{"sid", "cookie-a2"}}));
  Store::forget(reloaded.saved, b);
  save_now(reloaded);
  EXPECT_EQ(stored_secret(a), R"({"sid":"cookie-a2"})");
  EXPECT_EQ(stored_secret(b), std::nullopt);

  // Also cleans up: the credential store outlives the temporary folder, so entries left here would
  // stay in it. Forgetting c covers a server that never had an entry.
  Store::forget(reloaded.saved, a);
  Store::forget(reloaded.saved, c);
  save_now(reloaded);
  EXPECT_EQ(stored_secret(a), std::nullopt);
}

// Covers the three places a jar can be found. The server `old` has one only in the file, `gone`
// only in the credential store, and `both` has one in each, where the credential store wins over
// the file. The next save moves the file's jar into the credential store and drops it from the
// file.
TEST(StoreCredentials, JarOfAnOlderFileMovesIntoTheCredentialStore) {
  const TempFolder temp;
  EnvGuard env;
  env.set("KEST_CONFIG_DIR", temp.path.string());
  const std::string old = unique_url("old"), both = unique_url("both"), gone = unique_url("gone");
  store_secret(both, R"({"sid":"from-credential-store"})");
  store_secret(gone, R"({"sid":"stale"})");
  write_file(temp.path / "accounts.json", R"({"servers": [{"url": ")" + old +
                                              R"(", "jar": {"sid": "from-file"}},)"
                                              R"( {"url": ")" +
                                              both +
                                              R"(", "jar": {"sid": "older"}},)"
                                              R"( {"url": ")" +
                                              gone + R"("}]})");

  Store store = Store::load();
  // The lines below index the list, so a wrong size has to end the test here.
  ASSERT_EQ(store.saved.servers.size(), 3u);
  EXPECT_EQ(store.saved.servers[0].jar, (Jar{{"sid", "from-file"}}));
  EXPECT_EQ(store.saved.servers[1].jar, (Jar{{"sid", "from-credential-store"}}));
  EXPECT_EQ(store.saved.servers[2].jar, (Jar{{"sid", "stale"}}));

  // The entry was written before the store was loaded, so this shows that forgetting also removes
  // entries this store did not create.
  Store::forget(store.saved, gone);
  save_now(store);
  EXPECT_EQ(stored_secret(old), R"({"sid":"from-file"})");
  EXPECT_EQ(stored_secret(gone), std::nullopt);
  EXPECT_EQ(read_file(temp.path / "accounts.json").find("from-file"), std::string::npos);

  Store::forget(store.saved, old);
  Store::forget(store.saved, both);
  save_now(store);
  EXPECT_EQ(stored_secret(old), std::nullopt);
  EXPECT_EQ(stored_secret(both), std::nullopt);
}

// Passes no place for an error, so unlike the two helpers above it does not report a failure.
void clear_secret(const std::string& url) {
  static const SecretSchema schema = {
      credential_schema, SECRET_SCHEMA_NONE, {{"url", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  secret_password_clear_sync(&schema, nullptr, nullptr, "url", url.c_str(), nullptr);
}

// Another program's entries come and go in the shared credential store
// while this store reads its own.
TEST(StoreCredentials, LoadingIsUndisturbedByOtherEntriesComingAndGoing) {
  const TempFolder temp;
  EnvGuard env;
  env.set("KEST_CONFIG_DIR", temp.path.string());
  const std::string mine = unique_url("mine"), other = unique_url("other");
  // This entry is there before the thread starts and is not touched until it has ended, so a load
  // that misses it was disturbed by the other entry.
  store_secret(mine, R"({"sid":"kept"})");
  write_file(temp.path / "accounts.json", R"({"servers": [{"url": ")" + mine + R"("}]})");

  std::atomic<bool> done = false;
  std::thread churn([&] {
    // The 2000 rounds are an upper limit; normally the flag ends the loop once the loads are done.
    for (int i = 0; i < 2000 && !done; ++i) {
      store_secret(other, "{}");
      clear_secret(other);
    }
  });
  for (int round = 0; round < 40; ++round) {
    const Store store = Store::load();
    ASSERT_EQ(store.saved.servers.size(), 1u);
    EXPECT_EQ(store.saved.servers[0].jar, (Jar{{"sid", "kept"}})) << "round " << round;
  }
  // The flag goes first so that `join` does not wait for the remaining rounds. The thread checks
  // it only between rounds, after its own entry was cleared, which leaves just `mine` to remove.
  done = true;
  churn.join();
  clear_secret(mine);
}

// Writes log records to stderr, where the parent of a death test reads them.
class StderrLogger : public log::Logger {
 public:
  // Lets every level through, so a parent test that matches stderr sees whatever the logger is
  // given.
  bool enabled(log::Level) const override { return true; }
  void log(const log::Record& record) override {
    const std::string_view level = log::level_name(record.level);
    // A `string_view` need not end in a null character, so each part is printed with its length,
    // which `%.*s` takes as an int. A line reads like "ERROR kest::store: message", the form that
    // the parent's patterns expect.
    std::fprintf(stderr, "%.*s %.*s: %.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(record.target.size()), record.target.data(), static_cast<int>(record.message.size()),
                 record.message.data());
  }
  void flush() override {}
};

// Saves with no Secret Service on the bus: the file holds no cookie, the
// cookies stay in memory, one line is logged. Exits 0 when all held.
[[noreturn]] void save_without_secret_service(const fs::path& folder) {
  // Names a socket that does not exist, so connecting to the bus fails. It has to be set before
  // the store first uses the bus. The changed environment ends with this child process, so no
  // `EnvGuard` is needed.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
  unsetenv("DISPLAY");
  setenv("KEST_CONFIG_DIR", folder.c_str(), 1);
  log::install(std::make_unique<StderrLogger>(), log::Level::Debug);
  Store store = Store::load();
  Store::remember(store.saved, server("https://nobus.test", "N", {{"sid", "secret-cookie-value"}}));
  save_now(store);
  // The second save meets the same failure again, which lets the parent check that it is not
  // logged a second time.
  store.saved.guest_name = "again";
  save_now(store);
  const std::string file = read_file(folder / "accounts.json");
  const bool ok = file.find("nobus.test") != std::string::npos && file.find("secret-cookie") == std::string::npos &&
                  store.saved.servers.at(0).jar == Jar{{"sid", "secret-cookie-value"}};
  // `std::exit` does not run the destructors of local objects, so the folder has to be removed by
  // hand before it.
  fs::remove_all(folder);
  std::exit(ok ? 0 : 1);
}

// With no Secret Service, a jar that an older file holds stays in the file
// (the next run is still signed in), and a new one is not written. Exits 0
// when all held.
[[noreturn]] void keep_old_jar_without_secret_service(const fs::path& folder) {
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
  unsetenv("DISPLAY");
  setenv("KEST_CONFIG_DIR", folder.c_str(), 1);
  // A file as an older run left it, with the cookies still inside.
  write_file(
      folder / "accounts.json",
      R"({"servers": [{"url": "https://old.test", "jar": {"sid": "from-file"}}], "current": "https://old.test"})");
  Store store = Store::load();
  Store::remember(store.saved, server("https://new.test", "N", {{"sid", "new-secret"}}));
  save_now(store);
  const std::string file = read_file(folder / "accounts.json");
  // A second load shows what the next run would see: the old server still has its jar from the
  // file, while the new one, second in the list, comes back without cookies.
  const Store next = Store::load();
  const bool ok = file.find("new.test") != std::string::npos && file.find("new-secret") == std::string::npos &&
                  next.saved.servers.at(0).jar == Jar{{"sid", "from-file"}} && next.saved.servers.at(1).jar.empty();
  fs::remove_all(folder);
  std::exit(ok ? 0 : 1);
}

// A save that fails is logged at error level with the path and the reason.
[[noreturn]] void log_a_failed_save(const fs::path& folder) {
  setenv("KEST_CONFIG_DIR", folder.c_str(), 1);
  log::install(std::make_unique<StderrLogger>(), log::Level::Debug);
  // Opening a directory for writing fails with "Is a directory", error 21 on Linux, which is the
  // reason the parent looks for in the log.
  fs::create_directory(folder / "accounts.json.new");  // a temporary file cannot take its place
  Store store = Store::load();
  store.saved.guest_name = "lost";
  save_now(store);
  fs::remove_all(folder);
  // The exit code says only that the child got this far; the logged line is what the parent
  // checks.
  std::exit(0);
}

TEST(StoreCredentials, WithoutSecretServiceAnOlderFilesJarStaysInTheFile) {
  // In this style the child starts the test program afresh instead of continuing from a fork,
  // which matters because saves run on other threads. The child repeats the lines before
  // `EXPECT_EXIT` with its own process id, so each process has its own folder and removes it
  // itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::temp_directory_path() / ("kest-store-oldjar-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The empty pattern matches any output, so the exit code alone decides.
  EXPECT_EXIT(keep_old_jar_without_secret_service(folder), ::testing::ExitedWithCode(0), "");
  fs::remove_all(folder);
}

TEST(Store, AFailedSaveIsLoggedWithThePathAndTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::temp_directory_path() / ("kest-store-fail-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The child runs the test again, in a folder named by its own process id.
  EXPECT_EXIT(
      log_a_failed_save(folder), ::testing::ExitedWithCode(0),
      ::testing::ContainsRegex("ERROR kest::store: could not save [^\n]*/kest-store-fail-[0-9]+/accounts\\.json: "
                               "Is a directory \\(os error 21\\)"));
  fs::remove_all(folder);
}

TEST(StoreCredentials, WithoutSecretServiceCookiesStayInMemoryAndOneLineIsLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::temp_directory_path() / ("kest-store-nobus-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Three conditions on stderr: the failure is reported for one server, the cookie value does not
  // appear, and no two lines in a row say "could not save".
  EXPECT_EXIT(save_without_secret_service(folder), ::testing::ExitedWithCode(0),
              ::testing::AllOf(::testing::HasSubstr("kest::store: could not save the session cookies of 1 saved"),
                               ::testing::Not(::testing::HasSubstr("secret-cookie-value")),
                               ::testing::Not(::testing::ContainsRegex("could not save[^\n]*\n[^\n]*could not save"))));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kest::store
