// The request pipeline: addresses, request headers, how answers are classified,
// file downloads into memory and onto disk.
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

#include "core/api/api_client.hpp"
#include "core/json/json.hpp"
#include "client_fixture.hpp"
#include "core/json/generated_json.hpp"

namespace kest::api::testing {
namespace {

TEST(ClientErrors, EachErrorShowsItsText) {
  // Unreachable, WrongServer and TooOld carry fixed texts, while Server shows the text it was
  // given. server() gives a pointer that is null for the other kinds, so callers must check it
  // before reading the status.
  EXPECT_EQ(ApiError(ApiError::Unreachable{}).text(),
            "Couldn't reach the server. Check the address and your connection.");
  EXPECT_EQ(ApiError(ApiError::WrongServer{}).text(), "That address doesn't answer as a Kest server.");
  EXPECT_EQ(ApiError(ApiError::TooOld{}).text(),
            "This server runs an older version of Kest than the desktop app needs. Its admin can update it, or you "
            "can use it in a browser for now.");
  EXPECT_EQ(ApiError(ApiError::Server{401, "Wrong password."}).text(), "Wrong password.");
  EXPECT_EQ(ApiError(ApiError::Server{401, "x"}).server()->status, 401);
  EXPECT_EQ(ApiError(ApiError::TooOld{}).server(), nullptr);
}

TEST(ClientAddress, TrailingSlashesLeaveTheBase) {
  // One slash, several and none must end up as the same base. Paths bring their own leading slash,
  // so one left on the base would be doubled.
  for (const std::string server : {"https://kest.example/", "https://kest.example///", "https://kest.example"}) {
    const ApiClient client(server, {});
    EXPECT_EQ(client.base(), "https://kest.example");
    EXPECT_EQ(client.url("/api/v1/hello"), "https://kest.example/api/v1/hello");
  }
}

TEST(ClientAddress, AbsoluteAddressesStayAsTheyAre) {
  const ApiClient client("https://kest.example", {});
  EXPECT_EQ(client.url("https://cdn.example/a.png"), "https://cdn.example/a.png");
  EXPECT_EQ(client.url("http://cdn.example/a.png"), "http://cdn.example/a.png");
  // Only the lower-case scheme counts as an address.
  EXPECT_EQ(client.url("HTTPS://cdn.example/a.png"), "https://kest.exampleHTTPS://cdn.example/a.png");
}

TEST_F(ClientTest, GetSendsTheClientHeadersAndNoCookieForAnEmptyJar) {
  server.on("GET", "/api/v1/home", Reply::json("[1,2]"));
  const auto answer = run_io(client.get("/api/v1/home"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json::parse("[1,2]"));
  // at() throws if no request arrived, which fails the test instead of reading past the end.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/home");
  EXPECT_EQ(request.header("User-Agent"), "Kest-Desktop/1.2.0-beta.11");
  EXPECT_EQ(request.header("Accept"), "application/json");
  // Counted, not just read, to catch a header that is sent twice.
  EXPECT_EQ(request.header_count("Accept"), 1u);
  // With no cookies the header is left out altogether, not sent empty. A GET carries no X-CSRF
  // header either.
  EXPECT_EQ(request.header_count("Cookie"), 0u);
  EXPECT_EQ(request.header_count("X-CSRF"), 0u);
  EXPECT_EQ(request.body, "");
}

// expected holds either the JSON or the error, so one comparison checks both the kind of outcome
// and its contents.
struct Classification {
  const char* name;
  Reply reply;
  std::expected<Json, ApiError> expected;
};

TEST_F(ClientTest, AnswersAreClassifiedByStatusAndBody) {
  // An "error" member decides first, even with status 200: its text is shown as it is, also when
  // empty, and a null or a number gives the stock sentence. Without one, a 200 gives its JSON, and
  // an unreadable 200 or a redirect means WrongServer. Error statuses become Server errors with
  // that status, and a 404 that is not JSON gets its own sentence. The object with one member
  // above the limit counts as unreadable.
  const std::vector<Classification> cases = {
      {"array", Reply::json("[1]"), Json::parse("[1]")},
      {"string", Reply::json(" \"hi\" \n"), Json("hi")},
      {"null", Reply::json("null"), Json()},
      {"error null", Reply::json(R"({"error":null})"),
       std::unexpected(ApiError::Server{200, "The server refused that."})},
      {"error text on 200", Reply::json(R"({"error":"nope"})"), std::unexpected(ApiError::Server{200, "nope"})},
      {"empty 200", Reply::json(""), std::unexpected(ApiError::WrongServer{})},
      {"trailing text", Reply::json("{} x"), std::unexpected(ApiError::WrongServer{})},
      {"redirect", Reply::text("<html>moved</html>", 302), std::unexpected(ApiError::WrongServer{})},
      {"too many members", Reply::json(json::testing::object_of_keys(json::Limits{}.members + 1)),
       std::unexpected(ApiError::WrongServer{})},
      {"html 404", Reply::text("<html>gone</html>", 404),
       std::unexpected(ApiError::Server{404, "There is nothing at this address."})},
      {"json 404", Reply::json(R"({"error":"no such meeting"})", 404),
       std::unexpected(ApiError::Server{404, "no such meeting"})},
      {"empty error", Reply::json(R"({"error":""})", 400), std::unexpected(ApiError::Server{400, ""})},
      {"500 without error", Reply::json(R"({"ok":false})", 500),
       std::unexpected(ApiError::Server{500, "The server refused that."})},
      {"error not text", Reply::json(R"({"error":5})", 401),
       std::unexpected(ApiError::Server{401, "The server refused that."})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own path, so one reply cannot answer for another.
    const std::string path = "/case/" + std::to_string(i);
    server.on("GET", path, cases[i].reply);
    EXPECT_EQ(run_io(client.get(path)), cases[i].expected) << cases[i].name;
  }
}

TEST_F(ClientTest, ARedirectIsNotFollowed) {
  Reply moved = Reply::text("moved", 302);
  moved.content_type = "text/plain";
  server.on("GET", "/old", moved);
  server.on("GET", "/new", Reply::json("{}"));
  EXPECT_EQ(run_io(client.get("/old")), std::unexpected(ApiError::WrongServer{}));
  EXPECT_EQ(server.count("GET", "/new"), 0u);
}

TEST_F(ClientTest, ABodyCutShortIsNotJson) {
  // The text is complete JSON until the fake server stops early. For get() this counts as an
  // unreadable answer and gives WrongServer, whereas get_bytes() reports a cut body as
  // Unreachable.
  Reply cut = Reply::json(R"({"fine":"until it stops"})");
  cut.cut = true;
  server.on("GET", "/cut", cut);
  EXPECT_EQ(run_io(client.get("/cut")), std::unexpected(ApiError::WrongServer{}));
}

TEST_F(ClientTest, ARequestNeverAnsweredEndsAtItsTimeLimitAndHoldsUpNoOther) {
  server.on("GET", "/never", Reply::never_answer());
  server.on("GET", "/quick", Reply::json("{}"));
  net::Request stuck;
  stuck.url = client.url("/never");
  // Has to be long enough for the ten quick requests below to finish within it, and short enough
  // not to hold up the test run.
  stuck.timeout = std::chrono::seconds(5);
  auto pending =
      boost::asio::co_spawn(rt::runtime().executor(), client.send(std::move(stuck)), boost::asio::use_future);
  // Makes sure the stuck request has reached the server before the quick ones start; otherwise
  // they might simply run ahead of it.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(run_io(client.get("/quick")).has_value());
  // A zero wait that times out shows the stuck request is still pending, so the quick ones were
  // answered beside it and not after it. get() then blocks until the limit ends it.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(pending.get(), std::unexpected(ApiError::Unreachable{}));
}

TEST(ClientUnreachable, NoServerOnThePortGivesUnreachable) {
  std::uint16_t port;
  {
    // The server lives just long enough to be given a free port. Leaving the block shuts it down,
    // so nothing should be listening there when the client connects.
    FakeKestServer closed;
    port = closed.port();
  }
  const ApiClient client("http://127.0.0.1:" + std::to_string(port), {});
  EXPECT_EQ(run_io(client.get("/api/v1/hello")), std::unexpected(ApiError::Unreachable{}));
  EXPECT_EQ(run_io(client.get_bytes("/a.png")), std::unexpected(ApiError::Unreachable{}));
}

TEST(ClientUnreachable, AnAddressThatDoesNotParseGivesUnreachable) {
  // The space in the host makes the address invalid. The error arrives as a normal result, not as
  // an exception from the constructor or the call.
  const ApiClient client("http://exa mple.invalid", {});
  EXPECT_EQ(run_io(client.get("/api/v1/hello")), std::unexpected(ApiError::Unreachable{}));
}

TEST_F(ClientTest, AHeaderWithAControlCharacterIsNeverSent) {
  // A line break would start a second header, and DEL and NUL are control characters as well. The
  // NUL string is built by count because a literal would end at it.
  for (const std::string& token : {std::string("a\r\nX-Evil: 1"), std::string("a\x7f"), std::string(1, '\0')}) {
    net::Request request;
    request.method = "POST";
    request.url = client.url("/api/v1/sign-out");
    request.headers = {{"X-CSRF", token}};
    EXPECT_EQ(run_io(client.send(std::move(request))), std::unexpected(ApiError::Unreachable{}));
  }
  // Cookie values go into a header too, so the jar is held to the same rule.
  const ApiClient bad_jar(server.base(), {{"sid", "a\nb"}});
  EXPECT_EQ(run_io(bad_jar.get("/api/v1/home")), std::unexpected(ApiError::Unreachable{}));
  // Covers the whole test: the refusals happen before anything reaches the server, not as a reply
  // from it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, HighBytesAndTabsInAHeaderAreSent) {
  server.on("POST", "/x", Reply::json("{}"));
  net::Request request;
  request.method = "POST";
  request.url = client.url("/x");
  // The last two bytes are an accented letter in UTF-8. Bytes from 0x80 up and the tab pass
  // unchanged, so the header check must not treat them as control characters.
  request.headers = {{"X-CSRF", "t\tok\xc3\xa9"}};
  EXPECT_TRUE(run_io(client.send(std::move(request))).has_value());
  EXPECT_EQ(server.requests().at(0).header("X-CSRF"), "t\tok\xc3\xa9");
}

// ---- downloads ----

TEST_F(ClientTest, GetBytesSendsCookiesWithoutAcceptAndGivesTheBody) {
  const ApiClient session(server.base(), {{"sid", "s1"}});
  // The length is given because the text contains a NUL, where a plain literal would stop. The ten
  // bytes also include line breaks and 0xFF, so any treatment of the body as text would show.
  const std::string picture("\x89PNG\r\n\x1a\n\0\xff", 10);
  server.on("GET", "/avatars/7.png", Reply::text(picture, 200, "image/png"));
  EXPECT_EQ(run_io(session.get_bytes("/avatars/7.png")), picture);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Cookie"), "sid=s1");
  EXPECT_EQ(request.header_count("Accept"), 0u);
  EXPECT_EQ(request.header("User-Agent"), "Kest-Desktop/1.2.0-beta.11");
}

TEST_F(ClientTest, GetBytesOfAnErrorStatusIsNotRead) {
  // The JSON error text in the body is ignored here, unlike in get(): the sentence is the same for
  // all three and only the status differs. A redirect also counts as a Server error, not as
  // WrongServer.
  for (const int status : {301, 404, 500}) {
    const std::string path = "/file/" + std::to_string(status);
    server.on("GET", path, Reply::json(R"({"error":"x"})", status));
    EXPECT_EQ(run_io(client.get_bytes(path)), std::unexpected(ApiError::Server{static_cast<std::uint16_t>(status),
                                                                               "The file couldn't be downloaded."}));
  }
}

TEST_F(ClientTest, GetBytesTakesNoCookies) {
  Reply picture = Reply::text("png", 200, "image/png");
  // The jar starts empty, so the check below would catch a cookie taken from a file's answer.
  picture.set_cookies = {"sid=new"};
  server.on("GET", "/a.png", picture);
  ASSERT_TRUE(run_io(client.get_bytes("/a.png")).has_value());
  EXPECT_TRUE(client.cookies().empty());
}

TEST_F(ClientTest, GetBytesRefusesBodiesLargerThanTheMemoryCap) {
  Reply huge;
  huge.content_type = "application/octet-stream";
  // One byte over the limit. The error keeps status 200 because the server did answer properly;
  // only the size is refused.
  huge.filler_bytes = ApiClient::max_body_in_memory + 1;
  server.on("GET", "/huge", huge);
  EXPECT_EQ(run_io(client.get_bytes("/huge")),
            std::unexpected(ApiError::Server{200, "The file is too large to load."}));
}

TEST_F(ClientTest, GetBytesOfABodyCutShortIsUnreachable) {
  Reply cut = Reply::text("0123456789", 200, "image/png");
  cut.cut = true;
  server.on("GET", "/cut.png", cut);
  EXPECT_EQ(run_io(client.get_bytes("/cut.png")), std::unexpected(ApiError::Unreachable{}));
}

class DownloadTest : public ClientTest {
 protected:
  DownloadTest()
      : folder(std::filesystem::temp_directory_path() /
               ("kest-download-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(folder);
  }
  // Runs after a failed assertion too, so no test leaves its folder behind.
  ~DownloadTest() override { std::filesystem::remove_all(folder); }

  // Sorted, because a directory is listed in no particular order. Names starting with a dot are
  // included, so leftover temporary files show up in the comparisons.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder;
};

TEST_F(DownloadTest, AWholeFileIsRenamedIntoPlace) {
  Reply recording;
  recording.content_type = "video/webm";
  // 3 MiB plus 17 bytes is 3145745, too much for one small read and not a round block size, so a
  // lost or repeated last piece would change the file size.
  recording.filler_bytes = 3 * 1024 * 1024 + 17;
  server.on("GET", "/r/7f3a.webm", recording);
  const auto target = folder / "Weekly sync 2026-01-15.webm";
  EXPECT_EQ(run_io(client.download("/r/7f3a.webm", target)), target);
  // The target being the only file shows that the temporary one was renamed, not copied.
  EXPECT_EQ(files(), std::vector<std::string>{"Weekly sync 2026-01-15.webm"});
  EXPECT_EQ(std::filesystem::file_size(target), recording.filler_bytes);
  EXPECT_EQ(server.requests().at(0).header_count("Accept"), 0u);
}

TEST_F(DownloadTest, AFailedDownloadLeavesNoPartialFileAndTheOldFileUnchanged) {
  const auto target = folder / "talk.webm";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // download starts.
  std::ofstream(target) << "the earlier file";
  Reply cut;
  cut.filler_bytes = 1024 * 1024;
  cut.cut = true;
  server.on("GET", "/cut.webm", cut);
  server.on("GET", "/gone.webm", Reply::json(R"({"error":"gone"})", 404));
  // This one fails in the middle of the body and the next on its status, so both ways out must
  // clean up and leave the target alone.
  EXPECT_EQ(run_io(client.download("/cut.webm", target)), std::unexpected(ApiError::Unreachable{}));
  EXPECT_EQ(run_io(client.download("/gone.webm", target)),
            std::unexpected(ApiError::Server{404, "The file couldn't be downloaded."}));
  EXPECT_EQ(files(), std::vector<std::string>{"talk.webm"});
  EXPECT_EQ(content(target), "the earlier file");
}

TEST_F(DownloadTest, ADownloadRemovesOnlyTheTemporaryFilesThatKilledDownloadsOfItsTargetLeft) {
  server.on("GET", "/talk.webm", Reply::text("the new file", 200, "video/webm"));
  const auto target = folder / "talk.webm";
  const auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "partial"; };
  // Temporary names have the form dot, target name, ".part-" and six letters or digits. What
  // follows varies one thing at a time: a held lock, a link, a directory, a seventh character, a
  // missing dot and another target's name.
  touch(".talk.webm.part-Ab12Cd");  // left by a killed download: goes
  touch(".talk.webm.part-Ef34Gh");  // a download still running (it holds the lock)
  // flock belongs to the open file, not to the process, so this lock also holds against the
  // download running in this same test. A read-only descriptor is enough to take it exclusively.
  const int running = ::open((folder / ".talk.webm.part-Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  ASSERT_EQ(::flock(running, LOCK_EX | LOCK_NB), 0);
  touch("outside");
  // The name fits but the entry is a link. It must stay, and so must the file it points to, whose
  // content is checked at the end.
  std::filesystem::create_symlink(folder / "outside", folder / ".talk.webm.part-Ij56Kl");
  std::filesystem::create_directory(folder / ".talk.webm.part-Mn78Op");
  touch(".talk.webm.part-Qr90St1");  // not a name this program makes
  touch("talk.webm.part-Uv12Wx");
  touch(".other.webm.part-Yz34Ab");  // another target's

  EXPECT_EQ(run_io(client.download("/talk.webm", target)), target);
  ::close(running);
  // Of the entries made above, only the unlocked regular file with a fitting name is gone. The
  // order is by byte value, so names with a leading dot come first.
  EXPECT_EQ(files(), (std::vector<std::string>{".other.webm.part-Yz34Ab", ".talk.webm.part-Ef34Gh",
                                               ".talk.webm.part-Ij56Kl", ".talk.webm.part-Mn78Op",
                                               ".talk.webm.part-Qr90St1", "outside", "talk.webm",
                                               "talk.webm.part-Uv12Wx"}));
  EXPECT_EQ(content(target), "the new file");
  EXPECT_EQ(content(folder / "outside"), "partial");
}

TEST_F(DownloadTest, AFolderThatCannotBeWrittenGivesTheSystemText) {
  server.on("GET", "/a.webm", Reply::text("data", 200, "video/webm"));
  const auto result = run_io(client.download("/a.webm", folder / "missing" / "a.webm"));
  // Status 0 marks an error that did not come from an HTTP answer; the text is the system's own
  // for error 2.
  EXPECT_EQ(result, std::unexpected(ApiError::Server{0, "No such file or directory (os error 2)"}));
  // The file is opened before the request goes out, so a folder that cannot be used costs no
  // transfer.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kest::api::testing
