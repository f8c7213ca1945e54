#pragma once
// Answers of a Kest server for the sign-in tests: a greeting and the users
// a sign-in or sign-up answers with.

#include <string>
#include <vector>

#include "support/fake_kest_server.hpp"

namespace kest::sign_in::testing {

inline std::string hello_body(const std::string& app = "kest") {
  return R"({"app":")" + app +
         R"(","name":"Test Server","version":"1.2","csrf":"hello-token","me":null,"registration":true,"setup":false})";
}

inline std::string me_body(bool temporary_password = false) {
  return std::string(R"({"csrf":"signed-in-token","me":{"id":42,"name":"Ann Lee","email":"ann@example.org",)") +
         R"("admin":true,"avatar":"/a/42.png","temporaryPassword":)" + (temporary_password ? "true" : "false") + "}}";
}

// A server that greets, signs in (setting a session cookie) and signs up.
inline void script_sign_in(test::FakeKestServer& server, bool temporary_password = false) {
  server.on("GET", "/api/v1/hello", test::Reply::json(hello_body()));
  test::Reply signed_in = test::Reply::json(me_body(temporary_password));
  signed_in.set_cookies = {"sid=session-1; Path=/; HttpOnly"};
  server.on("POST", "/api/v1/sign-in", signed_in);
  server.on("POST", "/api/v1/sign-up", signed_in);
}

// The requests of the sign-in itself: once the portal opens it loads its
// home page and the user's picture too.
inline std::vector<test::RecordedRequest> sign_in_requests(const std::vector<test::RecordedRequest>& all) {
  std::vector<test::RecordedRequest> own;
  for (const auto& request : all)
    if (request.path() != "/api/v1/home" && !request.path().starts_with("/a/")) own.push_back(request);
  return own;
}

}  // namespace kest::sign_in::testing
