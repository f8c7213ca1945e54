// End to end: the real kest executable (offscreen) starts with a saved
// sign-in in a private configuration folder, its cookies in the real
// credential store, and checks it against the fake Kest server. The page it
// settles on is read from its debug log.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/kest_process.hpp"
#include "app/store/store.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::app {
namespace {

using namespace std::chrono_literals;
using test::FakeKestServer;
using test::Reply;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loopback port that refuses connections: bound but not listening, and
// kept bound so that no other test takes its number (the saved server's url,
// which keys its credential entry, stays unique).
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

std::string hello_body(const std::string& me) {
  return R"({"app":"kest","name":"Fresh Server","version":"1.2","csrf":"t1","me":)" + me +
         R"(,"registration":false,"setup":false})";
}

constexpr const char* signed_in_me =
    R"({"id":12,"name":"Fresh Name","email":"fresh@example.org","admin":true,"avatar":"/a/12.png"})";

class KestStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    config_ = std::filesystem::path(folder_.path().toStdString());
    log_ = config_ / "kest.log";
    setenv("KEST_CONFIG_DIR", config_.c_str(), 1);
  }

  void TearDown() override { stop_kest(); }

  // Ends the started kest. The credential entries are left to the test
  // run's private keyring: removing them here would race with the searches
  // of tests running in parallel.
  void stop_kest() {
    kest_.reset();
    std::filesystem::remove(log_);
  }

  // Saves a sign-in of `url` as current, its cookie in the credential store.
  void save_sign_in(const std::string& url) {
    store::Store store;
    store::Store::remember(store.saved, store::SavedServer{.url = url,
                                                           .name = "Saved Server",
                                                           .email = "saved@example.org",
                                                           .display_name = "Saved Name",
                                                           .jar = {{"sid", "saved-session"}}});
    store.save();
    ASSERT_TRUE(store.wait_saved(std::chrono::seconds(10)));
    file_before_ = read_file(config_ / "accounts.json");
    ASSERT_FALSE(file_before_.empty());
  }

  void start_kest() {
    kest_.emplace(testing::KestProcess::Options{.config = config_, .log = log_});
    ASSERT_TRUE(kest_->started());
  }

  // The store as the program saved it once `done` holds, or as it is after
  // 10 s: the program saves off its UI thread, so the file may follow the
  // page by a moment.
  static store::Store saved_store_once(const std::function<bool(const store::Saved&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    store::Store store = store::Store::load();
    while (!done(store.saved) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      store = store::Store::load();
    }
    return store;
  }

  // The page the root view settled on after loading ("portal", "welcome"),
  // or "" when none within `within`.
  std::string settled_page(std::chrono::seconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = read_file(log_);
      for (const char* page : {"portal", "welcome"}) {
        if (log.find(std::string("DEBUG kest::app: page ") + page + "\n") != std::string::npos) return page;
      }
      if (!kest_->running()) {
        ADD_FAILURE() << "kest ended early";
        return "";
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  QTemporaryDir folder_;
  std::filesystem::path config_;
  std::filesystem::path log_;
  std::string file_before_;
  std::optional<testing::KestProcess> kest_;
};

TEST_F(KestStart, AValidSavedSessionOpensThePortalAndRewritesTheSavedEntry) {
  FakeKestServer server;
  Reply reply = Reply::json(hello_body(signed_in_me));
  reply.set_cookies = {"sid=renewed; Path=/; HttpOnly"};
  server.on("GET", "/api/v1/hello", reply);
  save_sign_in(server.base());
  start_kest();
  EXPECT_EQ(settled_page(), "portal");

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].path(), "/api/v1/hello");
  EXPECT_EQ(requests[0].header("Cookie"), "sid=saved-session");
  // The portal then loads its home page and the user's picture with the renewed session.
  ASSERT_TRUE(server.wait_for_requests(3, 20s));
  for (const auto& request : server.requests()) {
    if (request.path() == "/api/v1/hello") continue;
    EXPECT_TRUE(request.target == "/api/v1/home" || request.target == "/a/12.png") << request.target;
    EXPECT_EQ(request.header("Cookie"), "sid=renewed") << request.target;
  }

  const store::Store after = saved_store_once(
      [](const store::Saved& saved) { return !saved.servers.empty() && saved.servers[0].name == "Fresh Server"; });
  ASSERT_EQ(after.saved.servers.size(), 1u);
  const auto& entry = after.saved.servers[0];
  EXPECT_EQ(entry.url, server.base());
  EXPECT_EQ(entry.name, "Fresh Server");
  EXPECT_EQ(entry.email, "fresh@example.org");
  EXPECT_EQ(entry.display_name, "Fresh Name");
  EXPECT_EQ(entry.jar, (store::Jar{{"sid", "renewed"}}));
  EXPECT_EQ(after.saved.current, server.base());
}

TEST_F(KestStart, EveryAnswerButASignedInUserShowsTheWelcomeScreenAndKeepsTheFile) {
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"expired session", Reply::json(hello_body("null"))},
      {"temporary password",
       Reply::json(hello_body(R"({"id":1,"name":"N","email":"e@x","admin":false,"temporaryPassword":true})"))},
      {"not a Kest server", Reply::json(R"({"app":"other","name":"x","version":"1","csrf":"t","me":null,)"
                                        R"("registration":false,"setup":false})")},
      {"too old", Reply::text("not found", 404)},
      {"server error", Reply::json(R"({"error":"broken"})", 500)},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    FakeKestServer server;
    server.on("GET", "/api/v1/hello", reply);
    save_sign_in(server.base());
    start_kest();
    EXPECT_EQ(settled_page(), "welcome");
    EXPECT_EQ(server.count("GET", "/api/v1/hello"), 1u);
    EXPECT_EQ(read_file(config_ / "accounts.json"), file_before_);
    stop_kest();
  }
}

TEST_F(KestStart, AnUnreachableServerOpensThePortalFromTheSavedSignIn) {
  const RefusingPort refusing;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port());
  save_sign_in(url);
  start_kest();
  EXPECT_EQ(settled_page(), "portal");
  const store::Store after = store::Store::load();
  ASSERT_EQ(after.saved.servers.size(), 1u);
  EXPECT_EQ(after.saved.servers[0].display_name, "Saved Name");
  EXPECT_EQ(after.saved.servers[0].jar, (store::Jar{{"sid", "saved-session"}}));
}

TEST_F(KestStart, AServerThatNeverAnswersEndsAsUnreachableAtTheClientsTimeLimit) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::never_answer());
  save_sign_in(server.base());
  start_kest();
  EXPECT_EQ(settled_page(60s), "portal");
}

TEST_F(KestStart, ACurrentServerThatIsNotSavedShowsTheWelcomeScreenWithoutRequest) {
  FakeKestServer server;
  store::Store store;
  store.saved.current = server.base();  // as after removing its entry by hand
  store.save();
  ASSERT_TRUE(store.wait_saved(std::chrono::seconds(10)));
  start_kest();
  EXPECT_EQ(settled_page(), "welcome");
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace kest::app
