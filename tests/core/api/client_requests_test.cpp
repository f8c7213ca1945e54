// The named requests: what each sends (method, path, exact body) and what it
// makes of the answer; checked meeting codes; the avatar upload.
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "core/api/api_client.hpp"
#include "client_fixture.hpp"

namespace kest::api::testing {
namespace {

// The id of 42 is the value the home and create meeting cases look for after decoding. The null
// start shows that a meeting without a start time still reads, even when its kind is scheduled.
const std::string meeting_json =
    R"({"id":42,"code":"123456789","pretty":"123 456 789","topic":"Sync","kind":"scheduled","start":null,)"
    R"("duration":30,"url":"https://kest.example/j/123456789"})";
const std::string message_json =
    R"({"id":3,"from":"u1","fromName":"Ann","to":"everyone","body":"hi","at":"2026-01-15T09:30:00Z"})";
const std::string config_json =
    R"({"code":"abc","pretty":"abc","topic":"T","host":"H","needsPasscode":false,"owner":true,"signedIn":true,)"
    R"("name":"Ann","signalPort":7880,"hostVideo":true,"participantVideo":true,"muteOnEntry":false})";
const std::string settings_json =
    R"({"account":{"id":7,"name":"Ann","email":"ann@example.org","admin":false},"defaults":{"chat":"all"},)"
    R"("prefs":{"gallery_size":9},"optionLabels":{},"prefLabels":{},"timezones":["UTC"]})";
const std::string overview_json =
    R"({"version":"2.0","totals":{"users":1,"meetings":2,"sessions_week":3,"minutes":4,"recordings":5,"uploads":6},)"
    R"("live":[]})";

// Brings results of different value types down to one type, so a single table can hold calls that
// return a meeting, a list, a message or a user. Success becomes nullopt, which never equals an
// ApiError, so a call that wrongly succeeds also fails the comparison.
template <class T>
std::optional<ApiError> error_of(const std::expected<T, ApiError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// One row of the request table. The method and target serve twice: they register the answer on the
// fake server, and they are compared with what arrived there.
struct RequestCase {
  const char* name;
  std::string method;
  std::string target;
  std::string body;    // the exact body expected on the wire
  std::string answer;  // what the server answers
  // Runs the request; true when its result is the expected one.
  std::function<bool(const ApiClient&)> call;
};

class RequestTest : public ClientTest {
 protected:
  // Greets up front, so the client already holds tok1 and a following POST needs no greeting of
  // its own. That leaves exactly one request in the server's log before the test body starts.
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  RequestTest() {
    greets("tok1");
    EXPECT_TRUE(run_io(client.hello()).has_value());
  }
};

TEST_F(RequestTest, EachRequestSendsItsMethodPathAndBodyAndReadsItsAnswer) {
  // The rows run in order on one client, so state carries over. The sign in answer replaces tok1
  // with tok5, and the sign up row, whose answer has no csrf, checks that tok5 is still held.
  // Moving sign up ahead of sign in would break it.
  const std::vector<RequestCase> cases = {
      {"sign in", "POST", "/api/v1/sign-in", R"({"email":"ann@example.org","password":" pw "})",
       R"({"csrf":"tok5","me":)" + me_json + "}",
       [](const ApiClient& c) {
         // The spaces around the password must reach the wire as typed: the expected body holds "
         // pw ", not "pw".
         auto me = run_io(c.sign_in("ann@example.org", " pw "));
         return me && me->name == "Ann" && c.csrf() == "tok5";
       }},
      {"sign up", "POST", "/api/v1/sign-up", R"({"name":"Ann","email":"ann@example.org","password":"pw"})",
       R"({"me":)" + me_json + "}",
       [](const ApiClient& c) {
         auto me = run_io(c.sign_up("Ann", "ann@example.org", "pw"));
         return me && me->id == 7 && c.csrf() == "tok5";
       }},
      {"forgot password", "POST", "/api/v1/forgot", R"({"email":"ann@example.org"})", R"({"message":"Sent."})",
       [](const ApiClient& c) { return run_io(c.forgot_password("ann@example.org")) == "Sent."; }},
      {"sign out", "POST", "/api/v1/sign-out", "{}", "true",
       [](const ApiClient& c) { return run_io(c.sign_out()).has_value(); }},
      {"home", "GET", "/api/v1/home", "",
       R"({"me":)" + me_json + R"(,"upcoming":[)" + meeting_json + R"(],"anytime":[],"personal":)" + meeting_json + "}",
       [](const ApiClient& c) {
         // The upcoming list and the personal room use the same meeting text, so this row checks
         // that a meeting reads both as a list element and as a single member.
         auto home = run_io(c.home());
         return home && home->upcoming.size() == 1 && home->personal.id == 42;
       }},
      {"meetings tab", "GET", "/api/v1/meetings?tab=anytime", "", "{}",
       [](const ApiClient& c) {
         // The answer is an empty object, so a missing meetings or sessions list must read as
         // empty and not as an error.
         auto list = run_io(c.meetings("anytime"));
         return list && list->meetings.empty() && list->sessions.empty();
       }},
      {"recordings", "GET", "/api/v1/recordings", "", R"({"recordings":[]})",
       [](const ApiClient& c) { return run_io(c.recordings()).has_value(); }},
      {"create meeting", "POST", "/meetings", R"({"instant":true,"theater":false})",
       R"({"meeting":)" + meeting_json + "}",
       [](const ApiClient& c) {
         auto meeting = run_io(c.create_meeting(Json{{"instant", true}, {"theater", false}}));
         return meeting && meeting->id == 42;
       }},
      {"delete meeting", "POST", "/meetings/-7/delete", "{}", R"({"ok":true})",
       [](const ApiClient& c) { return run_io(c.delete_meeting(-7)).has_value(); }},
      {"settings", "GET", "/api/v1/settings", "", settings_json,
       [](const ApiClient& c) {
         // The sample has no version key, and the missing text must read as empty. The admin flag
         // comes from inside the account object.
         auto settings = run_io(c.settings());
         return settings && !settings->admin && settings->version.empty() && settings->timezones.size() == 1;
       }},
      {"server overview", "GET", "/api/v1/server", "", overview_json,
       [](const ApiClient& c) {
         auto overview = run_io(c.server_overview());
         return overview && overview->totals.uploads == 6;
       }},
      {"join", "POST", "/api/m/abc-9_Z/join", R"({"name":"Ann","pwd":""})", R"({"state":"in","token":"jwt"})",
       [](const ApiClient& c) {
         // The code mixes letters, digits, a hyphen and an underscore, all of which must pass the
         // code check and reach the path unchanged. An empty passcode is still sent, as "pwd":"",
         // and not left out.
         auto entry = run_io(c.join("abc-9_Z", "Ann", ""));
         return entry && entry->state == "in" && entry->token == "jwt";
       }},
      {"lobby", "GET", "/api/m/abc/lobby", "", R"({"state":"waiting"})",
       [](const ApiClient& c) {
         auto entry = run_io(c.lobby("abc"));
         return entry && entry->state == "waiting";
       }},
      {"token", "GET", "/api/m/abc/token", "", R"({"state":"in","token":"t2"})",
       [](const ApiClient& c) {
         auto entry = run_io(c.token("abc"));
         return entry && entry->token == "t2";
       }},
      {"presence", "POST", "/api/m/abc/presence", R"({"here":true})", "5",
       [](const ApiClient& c) { return run_io(c.presence("abc", true)).has_value(); }},
      {"act replaces action in place", "POST", "/api/m/abc/do", R"({"action":"hand","raised":true})", R"({"ok":1})",
       [](const ApiClient& c) {
         // The caller's object already has an action, "old". It is overwritten where it stands, so
         // the body is {"action":"hand","raised":true}, with action still first and present only
         // once.
         return run_io(c.act("abc", "hand", Json{{"action", "old"}, {"raised", true}})) == Json{{"ok", 1}};
       }},
      {"act adds action last", "POST", "/api/m/act2/do", R"({"identity":"u2","action":"admit"})", "null",
       [](const ApiClient& c) {
         // Without an action in the caller's object, the key is appended after identity. A JSON
         // null answer counts as a successful result that holds null, hence the comparison with
         // Json().
         return run_io(c.act("act2", "admit", Json{{"identity", "u2"}})) == Json();
       }},
      {"act on null", "POST", "/api/m/act3/do", R"({"action":"end"})", "{}",
       [](const ApiClient& c) { return run_io(c.act("act3", "end", Json())).has_value(); }},
      {"waiting", "POST", "/api/m/w1/do", R"({"action":"waiting"})",
       R"({"waiting":[{"identity":"u9","name":"Bo","extra":1}]})",
       [](const ApiClient& c) {
         // Asking for the waiting list is an action on the do endpoint, and the result is the
         // array unwrapped from the answer. The unknown key "extra" in the entry must not stop it
         // from reading.
         auto list = run_io(c.waiting("w1"));
         return list && list->size() == 1 && list->at(0).name == "Bo";
       }},
      {"chat history", "GET", "/api/m/abc/chat", "", R"({"messages":[)" + message_json + R"(],"more":false})",
       [](const ApiClient& c) {
         auto messages = run_io(c.chat_history("abc"));
         return messages && messages->size() == 1 && messages->at(0).id == 3;
       }},
      {"send chat", "POST", "/api/m/abc/chat", R"({"to":"everyone","body":"hi \"you\""})",
       R"({"message":)" + message_json + "}",
       [](const ApiClient& c) {
         // The quotes in the text must be escaped in the body, which the raw string above shows as
         // they appear on the wire.
         auto message = run_io(c.send_chat("abc", "everyone", "hi \"you\""));
         return message && message->from_name == "Ann";
       }},
  };
  // Answers are registered for all rows before the first call. Each method and target pair appears
  // in only one row, which is why the act rows use act2 and act3 as codes: a repeated pair would
  // give one route two answers and tie the rows together.
  for (const auto& c : cases) server.on(c.method, c.target, Reply::json(c.answer));
  for (const auto& c : cases) {
    // The log keeps growing across rows, so each row is measured against the count just before its
    // call.
    const std::size_t before = server.requests().size();
    EXPECT_TRUE(c.call(client)) << c.name;
    const auto requests = server.requests();
    // Exactly one new request proves that no hidden greeting or retry took place. It is an ASSERT
    // because the checks below read the last entry, which would belong to another row if nothing
    // had been sent.
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, c.method) << c.name;
    EXPECT_EQ(sent.target, c.target) << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
    // The token header goes out once on a POST and not at all on a GET.
    EXPECT_EQ(sent.header_count("X-CSRF"), c.method == "POST" ? 1u : 0u) << c.name;
  }
}

// The configuration request greets even when a token is held. Entry 0 is the greeting from the
// fixture's constructor, entry 1 the new one and entry 2 the configuration itself, three in all.
TEST_F(RequestTest, TheMeetingConfigurationGreetsFirst) {
  server.on("GET", "/api/v1/m/abc", Reply::json(config_json));
  const auto config = run_io(client.meeting_config("abc"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->signal_port, 7880);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/api/v1/hello");
  EXPECT_EQ(requests[2].target, "/api/v1/m/abc");
}

// Built on ClientTest because RequestTest would already have greeted with success. Both calls must
// greet first, and the 404 to that greeting becomes TooOld and ends the call, so the log may hold
// nothing but greetings.
TEST_F(ClientTest, AServerThatIsTooOldGetsNoSignInAndNoMeetingRequest) {
  server.on("GET", "/api/v1/hello", Reply::json(R"({"error":"Not found"})", 404));
  EXPECT_EQ(run_io(client.sign_in("a@b", "pw")), std::unexpected(ApiError::TooOld{}));
  EXPECT_EQ(run_io(client.meeting_config("abc")), std::unexpected(ApiError::TooOld{}));
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/api/v1/hello");
}

TEST_F(RequestTest, AnswersThatDoNotReadAreWrongServer) {
  // Each answer is valid JSON with a success status but the wrong shape: no meeting, a waiting
  // value that is an object, no waiting key, an entry without a name, no message, and a null user.
  const std::vector<std::pair<std::string, std::function<std::optional<ApiError>(const ApiClient&)>>> cases = {
      {R"({"ok":true})", [](const ApiClient& c) { return error_of(run_io(c.create_meeting(Json::object()))); }},
      {R"({"waiting":{}})", [](const ApiClient& c) { return error_of(run_io(c.waiting("a1"))); }},
      {R"({"other":[]})", [](const ApiClient& c) { return error_of(run_io(c.waiting("a2"))); }},
      {R"({"waiting":[{"identity":"u"}]})", [](const ApiClient& c) { return error_of(run_io(c.waiting("a3"))); }},
      {R"({"stored":true})", [](const ApiClient& c) { return error_of(run_io(c.send_chat("a4", "everyone", "x"))); }},
      {R"({"me":null})", [](const ApiClient& c) { return error_of(run_io(c.sign_in("a@b", "pw"))); }},
  };
  // Routes are tied to rows by index: 0 is the meeting, 1 to 3 are the waiting lists under codes
  // a1 to a3, 4 is the chat post and 5 the sign in. Inserting a row in the middle shifts these,
  // and a new row needs its own route.
  server.on("POST", "/meetings", Reply::json(cases[0].first));
  for (std::size_t i = 1; i <= 3; ++i)
    server.on("POST", "/api/m/a" + std::to_string(i) + "/do", Reply::json(cases[i].first));
  server.on("POST", "/api/m/a4/chat", Reply::json(cases[4].first));
  server.on("POST", "/api/v1/sign-in", Reply::json(cases[5].first));
  server.on("GET", "/api/m/a5/chat", Reply::json(R"({"items":[]})"));
  for (const auto& [answer, call] : cases) EXPECT_EQ(call(client), ApiError(ApiError::WrongServer{})) << answer;
  EXPECT_EQ(run_io(client.chat_history("a5")), std::unexpected(ApiError::WrongServer{}));
}

// Marks the limit of the strictness above. An empty array is a proper waiting list, and a message
// that is a number reads as empty text, since the request itself succeeded.
TEST_F(RequestTest, AnEmptyWaitingListAndAForgotAnswerWithoutATextAreFine) {
  server.on("POST", "/api/m/w/do", Reply::json(R"({"waiting":[]})"));
  server.on("POST", "/api/v1/forgot", Reply::json(R"({"message":5})"));
  const auto waiting = run_io(client.waiting("w"));
  ASSERT_TRUE(waiting.has_value());
  EXPECT_TRUE(waiting->empty());
  EXPECT_EQ(run_io(client.forgot_password("a@b")), std::string());
}

TEST_F(ClientTest, AMeetingCodeThatCouldChangeThePathIsRefusedUnsent) {
  // Status 0 stands for a failure found on the client's side, before the server gave any answer.
  const ApiError refused = ApiError::Server{0, "That meeting ID isn't valid."};
  // Covers an empty code, a parent directory step, a path separator, a query, a space, a non-ASCII
  // letter and a percent escape. Every request that puts a code into its path is tried with each.
  for (const std::string code : {"", "../admin", "a/b", "a?b=1", "a b", "caf\xc3\xa9", "a%2F"}) {
    EXPECT_EQ(run_io(client.meeting_config(code)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.join(code, "Ann", "")), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.lobby(code)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.token(code)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.presence(code, false)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.act(code, "leave", Json::object())), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.waiting(code)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.chat_history(code)), std::unexpected(refused)) << code;
    EXPECT_EQ(run_io(client.send_chat(code, "everyone", "hi")), std::unexpected(refused)) << code;
  }
  // This client holds no token, so a POST that greeted before checking its code would leave a
  // greeting in the log. The empty log shows that the check comes first.
  EXPECT_TRUE(server.requests().empty());
}

// ---- avatar upload ----

class AvatarTest : public ClientTest {
 protected:
  // The process id and the test name keep the path unique, so tests running side by side in
  // separate processes do not overwrite each other's picture.
  AvatarTest()
      : file(std::filesystem::temp_directory_path() /
             ("kest-avatar-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png")) {}
  // Runs even when an ASSERT ends the test early. Removing a path that does not exist is no error,
  // which matters for the test that never writes the file.
  ~AvatarTest() override { std::filesystem::remove(file); }

  // Binary mode keeps the bytes exact. The temporary stream is closed at the end of the statement,
  // so the file is complete before an upload reads it. Writing an empty string still creates the
  // file.
  void write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

  std::filesystem::path file;
};

TEST_F(AvatarTest, ThePictureGoesAsOneMultipartPartWithTheToken) {
  // The length is given because the bytes include a zero, where a plain C string would end after
  // 8. The line breaks and the closing "--" resemble multipart syntax and must pass through
  // untouched.
  const std::string picture("\x89PNG\r\n\x1a\n\0\x01--", 12);
  write(picture);
  greets("tok1");
  server.on("POST", "/account/avatar", Reply::json(R"({"avatar":"/a/7.png"})"));
  EXPECT_EQ(run_io(client.upload_avatar(file, "me \"x\".png", "image/png")), (Json{{"avatar", "/a/7.png"}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // no token yet: the greeting first
  EXPECT_EQ(requests[0].target, "/api/v1/hello");
  const auto& upload = requests[1];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.header("X-CSRF"), "tok1");
  // A missing header becomes an empty string, which then fails the prefix check with a readable
  // message.
  const auto content_type = upload.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
  const std::string boundary = content_type.substr(prefix.size());
  EXPECT_GE(boundary.size(), 32u);
  // Compares the whole body byte for byte: opening delimiter, part headers, blank line, picture,
  // closing delimiter. The quotes in the file name must arrive as %22, because a bare quote would
  // end the quoted name early.
  EXPECT_EQ(upload.body, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"me %22x%22.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" +
                             picture + "\r\n--" + boundary + "--\r\n");

  // A token is held now: one request, and a fresh boundary.
  ASSERT_TRUE(run_io(client.upload_avatar(file, "a.png", "image/png")).has_value());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_NE(server.requests().back().header("Content-Type"), content_type);
}

TEST_F(AvatarTest, AnEmptyFileIsAnEmptyPart) {
  write("");
  greets("tok1");
  server.on("POST", "/account/avatar", Reply::json("{}"));
  ASSERT_TRUE(run_io(client.upload_avatar(file, "a.png", "image/png")).has_value());
  // Two line breaks end the part's headers and a third belongs to the closing delimiter, so an
  // empty picture shows as three in a row.
  EXPECT_NE(server.requests().back().body.find("image/png\r\n\r\n\r\n--"), std::string::npos);
}

// The file is never written here. The empty log shows that the file is opened before the greeting,
// so a local failure costs no network traffic.
TEST_F(AvatarTest, AMissingFileFailsBeforeAnyRequest) {
  EXPECT_EQ(run_io(client.upload_avatar(file, "a.png", "image/png")),
            std::unexpected(ApiError::Server{0, "No such file or directory (os error 2)"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AvatarTest, APictureOverTheLimitIsRefusedUnsent) {
  // One byte over is the smallest size that must be refused. No greeting is registered, as the
  // refusal has to come before one.
  write(std::string(ApiClient::max_avatar_bytes + 1, 'x'));
  EXPECT_EQ(run_io(client.upload_avatar(file, "a.png", "image/png")),
            std::unexpected(ApiError::Server{0, "That picture is too large. Choose one under 20 MB."}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AvatarTest, AContentTypeThatIsNoMediaTypeIsRefusedUnsent) {
  write("png");
  greets("tok1");
  ASSERT_TRUE(run_io(client.hello()).has_value());
  // The types are empty, without a slash, without a subtype, with a line break, and with a space
  // for the slash. The line break matters most: the type is written into the part's headers, where
  // it would start a header of its own.
  for (const std::string type : {"", "image", "image/", "image/png\r\nX: 1", "image png"})
    EXPECT_EQ(run_io(client.upload_avatar(file, "a.png", type)),
              std::unexpected(ApiError::Server{0, "That file can't be sent."}))
        << type;
  EXPECT_EQ(server.count("POST", "/account/avatar"), 0u);
}

TEST_F(AvatarTest, ATooOldServerGetsNoUploadAndAnExpiredSessionNoRetry) {
  write("png");
  {
    FakeKestServer old;
    old.on("GET", "/api/v1/hello", Reply::json(R"({"error":"x"})", 404));
    const ApiClient to_old(old.base(), {});
    EXPECT_EQ(run_io(to_old.upload_avatar(file, "a.png", "image/png")), std::unexpected(ApiError::TooOld{}));
    EXPECT_EQ(old.count("POST", "/account/avatar"), 0u);
  }
  greets("tok1");
  // This is the same kind of answer that makes post_json greet again and repeat. An upload hands
  // the error back instead, so the counts below stay at one upload and one greeting.
  server.on("POST", "/account/avatar", Reply::json(R"({"error":"session expired"})", 400));
  EXPECT_EQ(run_io(client.upload_avatar(file, "a.png", "image/png")),
            std::unexpected(ApiError::Server{400, "session expired"}));
  EXPECT_EQ(server.count("POST", "/account/avatar"), 1u);
  EXPECT_EQ(server.count("GET", "/api/v1/hello"), 1u);
}

}  // namespace
}  // namespace kest::api::testing
