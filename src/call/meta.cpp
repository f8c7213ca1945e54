/*
 * Reads the metadata text as one JSON object and fills a Meta from it field by field, all or
 * nothing. Absent fields keep their defaults, but the first repeated or mistyped one ends the
 * reading, and parse then puts a default Meta in place of the part-filled one.
 */
#include "call/meta.hpp"

#include <optional>

#include "call/strict_object.hpp"

namespace kest::call {

namespace {

// Reads the string field `key` into `out`; false when it is repeated or not a
// string. Absent leaves the default.
bool read_text(const StrictObject& read, std::string_view key, std::string& out) {
  switch (read.presence(key)) {
    case StrictObject::Presence::Absent:
      return true;
    case StrictObject::Presence::Repeated:
      return false;
    case StrictObject::Presence::Once:
      break;
  }
  const Json& value = *read.object.find(key);
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Works like read_text for the roles object: one role that isn't a string fails the whole field,
// and the entries already copied are dropped with the Meta.
bool read_roles(const StrictObject& read, std::map<std::string, std::string>& roles) {
  switch (read.presence("roles")) {
    case StrictObject::Presence::Absent:
      return true;
    case StrictObject::Presence::Repeated:
      return false;
    case StrictObject::Presence::Once:
      break;
  }
  const Json& value = *read.object.find("roles");
  if (!value.is_object()) return false;
  // A repeated identity holds its last word already.
  for (const auto& [identity, role] : value.items()) {
    if (!role.is_string()) return false;
    roles[identity] = role.get<std::string>();
  }
  return true;
}

std::optional<Meta> read_meta(std::string_view text) {
  auto read = read_strict_object(text);
  if (!read) return std::nullopt;
  Meta meta;
  if (!read_text(*read, "code", meta.code) || !read_text(*read, "topic", meta.topic) ||
      !read_text(*read, "host", meta.host) || !read_text(*read, "passcode", meta.passcode) ||
      !read_roles(*read, meta.roles) || !read_text(*read, "started", meta.started))
    return std::nullopt;
  switch (read->presence("state")) {
    case StrictObject::Presence::Absent:
      break;
    case StrictObject::Presence::Repeated:
      return std::nullopt;
    case StrictObject::Presence::Once:
      // Any JSON type is accepted, so an explicit null reads the same as an absent state.
      meta.state = std::move(*read->object.find("state"));
      break;
  }
  return meta;
}

}  // namespace

// With {"code":"A","topic":5} the code is lost too: the result has an empty code, not A.
Meta Meta::parse(std::string_view text) { return read_meta(text).value_or(Meta{}); }

}  // namespace kest::call
