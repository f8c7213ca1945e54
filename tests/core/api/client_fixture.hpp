#pragma once
// What the client tests share: a fake server, a client of it, and the
// server's usual answers.

#include <string>

#include <gtest/gtest.h>

#include "core/api/api_client.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::api::testing {

using test::FakeKestServer;
using test::Reply;
using test::run_io;

inline std::string hello_json(const std::string& csrf = "tok1", const std::string& app = "kest") {
  return R"({"app":")" + app + R"(","name":"Test server","version":"2.0","csrf":")" + csrf +
         R"(","registration":true,"setup":false})";
}

inline const std::string me_json = R"({"id":7,"name":"Ann","email":"ann@example.org","admin":false})";

class ClientTest : public ::testing::Test {
 protected:
  void greets(const std::string& csrf = "tok1") { server.on("GET", "/api/v1/hello", Reply::json(hello_json(csrf))); }

  FakeKestServer server;
  ApiClient client{server.base(), {}};
};

}  // namespace kest::api::testing
