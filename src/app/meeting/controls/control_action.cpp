/*
 * Each overload turns one lobby choice into a named action with a JSON body: admit and deny name
 * one target identity, and admitting everybody sets "all" to true instead.
 */
#include "app/meeting/controls/control_action.hpp"

namespace kest::meeting {

control::Send lobby_request(const control::Admit& admit) {
  api::Json body = api::Json::object();
  body["target"] = admit.identity;
  return {"admit", std::move(body)};
}

control::Send lobby_request(const control::AdmitAll&) {
  api::Json body = api::Json::object();
  body["all"] = true;
  return {"admit", std::move(body)};
}

control::Send lobby_request(const control::Deny& deny) {
  api::Json body = api::Json::object();
  body["target"] = deny.identity;
  return {"deny", std::move(body)};
}

}  // namespace kest::meeting
