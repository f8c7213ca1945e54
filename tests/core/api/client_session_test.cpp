// The session: the cookie jar and its rules, the CSRF token, the greeting, the
// POST with its one retry, and taking over a sign-in answer.
#include "core/api/api_client.hpp"
#include "core/api/cookie_jar.hpp"
#include "client_fixture.hpp"

namespace kest::api::testing {
namespace {

// ---- cookie rules ----

struct CookieCase {
  // The headers are applied in order to the first jar, and the result must equal the last jar as a
  // whole, so a stray extra cookie fails the case too.
  CookieJar before;
  std::vector<std::string> set_cookies;
  CookieJar after;
};

TEST(CookieJarRules, SetCookieHeadersChangeTheJar) {
  const CookieJar sid_x{{"sid", "x"}};
  // An empty value, a Max-Age of 0 or -1, or an Expires at the epoch removes the cookie.
  // Max-Age=00 and 2 January 1970 still store it, so expiry is not worked out against the clock. A
  // header without an equals sign, or a value with a non-ASCII or control character, leaves the
  // old value in place. The name ends at the first equals sign: tok=a=b stores a=b.
  const std::vector<CookieCase> cases = {
      {{}, {"sid=abc; Path=/; HttpOnly"}, {{"sid", "abc"}}},
      {{{"sid", "abc"}}, {"sid=def"}, {{"sid", "def"}}},
      {{}, {"sid=\"abc\""}, {{"sid", "abc"}}},
      {{}, {"  sid  =  abc  ; Path=/"}, {{"sid", "abc"}}},
      {sid_x, {"sid=; Path=/"}, {}},
      {sid_x, {"sid=x; Max-Age=0"}, {}},
      {sid_x, {"sid=x; max-age=-1"}, {}},
      {sid_x, {"sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, {}},
      {{}, {"sid=x; Max-Age=00"}, sid_x},
      {{}, {"sid=x; Expires=Fri, 02 Jan 1970 00:00:00 GMT"}, sid_x},
      {sid_x, {"no-equals-sign; Path=/"}, sid_x},
      {sid_x, {"sid=caf\xc3\xa9"}, sid_x},
      {sid_x, {"sid=a\x01"}, sid_x},
      {{}, {"sid=1", "sid=2"}, {{"sid", "2"}}},
      {{}, {"tok=a=b"}, {{"tok", "a=b"}}},
      {{}, {"gone=; Max-Age=0"}, {}},
  };
  for (const auto& c : cases) {
    // Works on a copy, since store_cookie changes the jar it is given.
    CookieJar jar = c.before;
    for (const auto& header : c.set_cookies) store_cookie(jar, header);
    EXPECT_EQ(jar, c.after) << c.set_cookies.front();
  }
}

// An empty jar gives no text at all rather than an empty string, so no Cookie header needs to be
// sent. Order goes by byte value, not by alphabet: B is 66 and a is 97, so B comes first.
TEST(CookieJarRules, TheCookieTextFollowsByteOrder) {
  EXPECT_EQ(cookie_header({}), std::nullopt);
  EXPECT_EQ(cookie_header({{"sid", "1"}}), "sid=1");
  EXPECT_EQ(cookie_header({{"b", "2"}, {"a", "1"}}), "a=1; b=2");
  EXPECT_EQ(cookie_header({{"a", "1"}, {"B", "2"}}), "B=2; a=1");
}

TEST_F(ClientTest, TheJarGoesOutInOneCookieHeaderAndAnswersRefillIt) {
  const ApiClient session(server.base(), {{"b", "2"}, {"a", "1"}});
  Reply refused = Reply::json(R"({"error":"signed out"})", 401);
  // One answer removes a, adds sid and c, and leaves b unmentioned, so the final jar must be b, c
  // and sid.
  refused.set_cookies = {"a=; Max-Age=0", "sid=new; Path=/; HttpOnly", "c=3"};
  server.on("GET", "/api/v1/home", refused);
  EXPECT_EQ(run_io(session.get("/api/v1/home")), std::unexpected(ApiError::Server{401, "signed out"}));
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "a=1; b=2");
  EXPECT_EQ(server.requests().at(0).header_count("Cookie"), 1u);
  // An error answer's cookies stay.
  EXPECT_EQ(session.cookies(), (CookieJar{{"b", "2"}, {"c", "3"}, {"sid", "new"}}));
}

// An absolute address is fetched as given, but the jar belongs to the server the client was made
// for. Cookies are neither sent to another origin nor taken from it, so sid remains s1. The last
// fetch shows that an absolute address on the client's own origin does carry them.
TEST_F(ClientTest, CookiesStayWithTheirOwnOrigin) {
  FakeKestServer elsewhere;  // another port: another origin
  Reply avatar = Reply::text("png", 200, "image/png");
  elsewhere.on("GET", "/a.png", avatar);
  Reply answer = Reply::json("{}");
  answer.set_cookies = {"sid=stolen"};
  elsewhere.on("GET", "/api", answer);
  server.on("GET", "/a.png", avatar);

  const ApiClient session(server.base(), {{"sid", "s1"}});
  ASSERT_TRUE(run_io(session.get_bytes(elsewhere.base() + "/a.png")).has_value());
  ASSERT_TRUE(run_io(session.get(elsewhere.base() + "/api")).has_value());
  ASSERT_TRUE(run_io(session.get_bytes(server.base() + "/a.png")).has_value());
  for (const auto& request : elsewhere.requests()) EXPECT_EQ(request.header_count("Cookie"), 0u);
  EXPECT_EQ(session.cookies(), (CookieJar{{"sid", "s1"}}));
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "sid=s1");
}

// The fake server would answer this fetch, so the Unreachable result and the empty log together
// show that the client itself refused to go from https to http.
TEST_F(ClientTest, AnHttpsServersClientNeverFetchesOverPlainHttp) {
  server.on("GET", "/a.png", Reply::text("png", 200, "image/png"));
  const ApiClient secure("https://kest.example", {{"sid", "s1"}});
  EXPECT_EQ(run_io(secure.get_bytes(server.base() + "/a.png")), std::unexpected(ApiError::Unreachable{}));
  EXPECT_TRUE(server.requests().empty());
}

// ---- greeting ----

TEST_F(ClientTest, TheGreetingKeepsTheToken) {
  greets("tok1");
  const auto hello = run_io(client.hello());
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->name, "Test server");
  EXPECT_EQ(client.csrf(), "tok1");
}

TEST_F(ClientTest, AGreetingThatIsRefusedLeavesTheTokenAlone) {
  // The app name must match exactly: a capital letter or a trailing space is already another
  // server. The right name alone is not enough either when the other fields are missing. A 404
  // means too old whether its body is JSON or HTML, while a 503 keeps its status and text.
  const std::vector<std::pair<Reply, ApiError>> cases = {
      {Reply::json(hello_json("new", "Kest")), ApiError::WrongServer{}},
      {Reply::json(hello_json("new", "kest ")), ApiError::WrongServer{}},
      {Reply::json(R"({"app":"kest"})"), ApiError::WrongServer{}},
      {Reply::json(R"({"error":"old"})", 404), ApiError::TooOld{}},
      {Reply::text("<html></html>", 404), ApiError::TooOld{}},
      {Reply::json(R"({"error":"down"})", 503), ApiError::Server{503, "down"}},
  };
  greets("tok1");
  ASSERT_TRUE(run_io(client.hello()).has_value());
  for (const auto& [reply, error] : cases) {
    // A new server and client for each case, so no earlier answer or token can affect the next
    // one.
    FakeKestServer other;
    other.on("GET", "/api/v1/hello", reply);
    const ApiClient fresh(other.base(), {});
    EXPECT_EQ(run_io(fresh.hello()), std::unexpected(error)) << reply.status << " " << reply.body;
    EXPECT_EQ(fresh.csrf(), "");
  }
  // This refused greeting offers the token "new". The client must hold on to tok1, so the token
  // may be stored only after the greeting has been accepted.
  server.on("GET", "/api/v1/hello", Reply::json(hello_json("new", "Kest")));
  EXPECT_EQ(run_io(client.hello()), std::unexpected(ApiError::WrongServer{}));
  EXPECT_EQ(client.csrf(), "tok1");
}

// ---- posts ----

TEST_F(ClientTest, APostWithoutATokenGreetsFirstAndSendsTheTokenAndTheBody) {
  greets("tok1");
  server.on("POST", "/settings", Reply::json(R"({"saved":true})"));
  // The keys are added out of alphabetical order to show that the body keeps the order of
  // insertion. The accented letter must go out as its two UTF-8 bytes, c3 a9, and not as an
  // escape.
  Json body = Json::object();
  body["zeta"] = 1;
  body["alpha"] = "é";
  body["mid"] = Json::array({true, nullptr});
  EXPECT_EQ(run_io(client.post_json("/settings", body)), Json::parse(R"({"saved":true})"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/hello");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("X-CSRF"), "tok1");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].body, "{\"zeta\":1,\"alpha\":\"\xc3\xa9\",\"mid\":[true,null]}");
}

TEST_F(ClientTest, APostWithATokenDoesNotGreet) {
  greets("tok1");
  server.on("POST", "/x", Reply::json("{}"));
  ASSERT_TRUE(run_io(client.hello()).has_value());
  ASSERT_TRUE(run_io(client.post_json("/x", Json::object())).has_value());
  ASSERT_TRUE(run_io(client.post_json("/x", Json::object())).has_value());
  EXPECT_EQ(server.count("GET", "/api/v1/hello"), 1u);
  EXPECT_EQ(server.requests().back().body, "{}");
}

// An empty token counts as none, so each of the two posts greets: two greetings in all. The header
// is still sent, with an empty value.
TEST_F(ClientTest, AnEmptyTokenMakesTheNextPostGreetAgain) {
  greets("");
  server.on("POST", "/x", Reply::json("{}"));
  ASSERT_TRUE(run_io(client.post_json("/x", Json::object())).has_value());
  ASSERT_TRUE(run_io(client.post_json("/x", Json::object())).has_value());
  EXPECT_EQ(server.count("GET", "/api/v1/hello"), 2u);
  EXPECT_EQ(server.requests().back().header("X-CSRF"), "");
}

// The post reports the greeting's error, TooOld, and never reaches its own route.
TEST_F(ClientTest, AGreetingAnswered404StopsThePost) {
  server.on("GET", "/api/v1/hello", Reply::json(R"({"error":"not found"})", 404));
  EXPECT_EQ(run_io(client.post_json("/x", Json::object())), std::unexpected(ApiError::TooOld{}));
  EXPECT_EQ(server.count("POST", "/x"), 0u);
}

TEST_F(ClientTest, AnExpiredSessionGreetsAgainAndPostsOnceMore) {
  greets("tok1");
  // Answers for one route are given in the order they were added: tok1 first, then tok2, and
  // likewise the 400 before the success. The log then reads greeting, post, greeting, post. The
  // error text only contains "session expired", which is enough to trigger the retry.
  server.on("GET", "/api/v1/hello", Reply::json(hello_json("tok2")));
  server.on("POST", "/x", Reply::json(R"({"error":"your session expired, sorry"})", 400))
      .on("POST", "/x", Reply::json(R"({"ok":1})"));
  EXPECT_EQ(run_io(client.post_json("/x", Json{{"a", 1}})), Json::parse(R"({"ok":1})"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("X-CSRF"), "tok1");
  EXPECT_EQ(requests[2].target, "/api/v1/hello");
  EXPECT_EQ(requests[3].header("X-CSRF"), "tok2");
  EXPECT_EQ(requests[3].body, R"({"a":1})");
}

TEST(ClientRetry, TheRetryHappensOnceAndOnlyAfterA400) {
  // status answered to every post -> posts made
  for (const auto& [status, posts] : {std::pair{400, 2u}, std::pair{401, 1u}}) {
    FakeKestServer other;
    other.on("GET", "/api/v1/hello", Reply::json(hello_json()));
    other.on("POST", "/x", Reply::json(R"({"error":"session expired"})", status));
    const ApiClient fresh(other.base(), {});
    EXPECT_EQ(run_io(fresh.post_json("/x", Json::object())),
              std::unexpected(ApiError::Server{static_cast<std::uint16_t>(status), "session expired"}));
    EXPECT_EQ(other.count("POST", "/x"), posts) << status;
    EXPECT_EQ(other.count("GET", "/api/v1/hello"), posts) << status;
  }
}

TEST_F(ClientTest, ATokenWithAControlCharacterFailsThePostUnsent) {
  // The greeting itself succeeds and the parsed token holds a real line break. Written into a
  // header it would end the line, so the post fails before anything is sent.
  greets("bad\\ntoken");  // a newline, escaped in the JSON text
  server.on("POST", "/x", Reply::json("{}"));
  EXPECT_EQ(run_io(client.post_json("/x", Json::object())), std::unexpected(ApiError::Unreachable{}));
  EXPECT_EQ(server.count("POST", "/x"), 0u);
}

// ---- sign-in answers ----

TEST_F(ClientTest, ASignInAnswerTakesOverTheTokenAndTheUser) {
  greets("tok1");
  ASSERT_TRUE(run_io(client.hello()).has_value());

  // A csrf that is not text is ignored: the user is still read and tok1 stays.
  auto me = client.accept_sign_in(Json::parse(R"({"csrf":5,"me":)" + me_json + "}"));
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->name, "Ann");
  EXPECT_EQ(client.csrf(), "tok1");

  // The token is taken even though the missing user makes the answer fail, so a caller that gets
  // WrongServer may still hold a new token.
  EXPECT_EQ(client.accept_sign_in(Json::parse(R"({"csrf":"tok9"})")), std::unexpected(ApiError::WrongServer{}));
  EXPECT_EQ(client.csrf(), "tok9");
  EXPECT_EQ(client.accept_sign_in(Json::parse(R"({"me":null})")), std::unexpected(ApiError::WrongServer{}));
  EXPECT_EQ(client.accept_sign_in(Json::parse("[1]")), std::unexpected(ApiError::WrongServer{}));
  EXPECT_EQ(client.csrf(), "tok9");
}

TEST_F(ClientTest, ConcurrentRequestsShareTheJar) {
  for (int i = 0; i < 20; ++i) {
    Reply reply = Reply::json("{}");
    reply.set_cookies = {"c" + std::to_string(i) + "=" + std::to_string(i)};
    // The delay keeps all twenty answers outstanding at once, so their cookies reach the shared
    // jar close together.
    reply.delay = std::chrono::milliseconds(20);  // all in flight together
    server.on("GET", "/c/" + std::to_string(i), reply);
  }
  std::vector<std::future<std::expected<Json, ApiError>>> pending;
  for (int i = 0; i < 20; ++i)
    pending.push_back(boost::asio::co_spawn(rt::runtime().executor(), client.get("/c/" + std::to_string(i)),
                                            boost::asio::use_future));
  // Waiting on every future first ensures that each answer has been handled before the jar is
  // counted. Every answer sets a cookie of its own name, c0 to c19, so a lost update would show as
  // fewer than 20.
  for (auto& p : pending) EXPECT_TRUE(p.get().has_value());
  EXPECT_EQ(client.cookies().size(), 20u);
}

}  // namespace
}  // namespace kest::api::testing
