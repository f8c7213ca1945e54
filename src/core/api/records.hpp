#pragma once
// The records in which the Kest server answers. Each is only read (with
// read_record, record_reader.hpp), never sent; fields follow the server's
// declaration order, which is also the order of a record's array form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api/record_reader.hpp"

namespace kest::api {

// A JSON object whose values are all strings; key order is not kept.
using StringMap = std::map<std::string, std::string, std::less<>>;

// ---- greeting and user ----

struct Me {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  bool admin = false;
  std::string avatar;
  bool temporary_password = false;
};

struct Hello {
  std::string app;  // accepted only when exactly "kest"
  std::string name;
  std::string version;
  std::string csrf;
  std::optional<Me> me;  // none when the session is not signed in
  bool registration = false;
  bool setup = false;
  bool resets = false;
};

// ---- joining ----

struct MeetingConfig {
  std::string code;
  std::string pretty;
  std::string topic;
  std::string host;
  bool needs_passcode = false;
  bool owner = false;
  bool signed_in = false;
  std::string name;
  std::uint16_t signal_port = 0;
  bool host_video = false;
  bool participant_video = false;
  bool mute_on_entry = false;
  bool theater = false;
  Json prefs;  // any JSON value, null when absent

  // What a meeting window holds until the real configuration arrives: read
  // through the same reader from a fixed object; stops the process with
  // "a complete config" if that object does not read.
  static MeetingConfig placeholder();
};

struct Entry {
  std::string state;  // "in", "waiting", "wait_host", "ended"; anything else refuses
  std::string token;
  std::string room;
  std::string identity;
  std::string message;
};

struct Waiting {
  std::string identity;
  std::string name;
};

// ---- chat ----

struct ChatFile {
  std::string name;
  std::int64_t size = 0;
  std::string url;
};

struct ChatMessage {
  std::int64_t id = 0;
  std::string from;
  std::string from_name;
  std::string to;  // "everyone" or one participant identity
  std::string to_name;
  std::string body;
  bool deleted = false;
  Json reactions;  // any JSON value, null when absent
  std::optional<ChatFile> file;
  std::string at;
};

struct ChatHistory {
  std::vector<ChatMessage> messages;
};

// ---- meeting lists ----

struct Meeting {
  std::int64_t id = 0;
  std::string code;
  std::string pretty;
  std::string topic;
  std::string agenda;
  std::string kind;  // "scheduled", "personal", or a meeting with no set time
  std::optional<std::string> start;
  std::int64_t duration = 0;
  std::string recurrence;
  std::string passcode;
  std::string url;
  bool live = false;
  bool theater = false;
  std::optional<std::string> at;
};

struct Home {
  Me me;
  std::vector<Meeting> upcoming;
  std::vector<Meeting> anytime;
  Meeting personal;
};

struct PastSession {
  std::int64_t id = 0;
  std::int64_t meeting_id = 0;
  std::string topic;
  std::string started;
  std::int64_t seconds = 0;
  std::int64_t people = 0;
};

struct MeetingList {
  std::vector<Meeting> meetings;
  std::vector<PastSession> sessions;
};

// ---- recordings ----

struct Recording {
  std::string token;
  std::string topic;
  std::string by;
  std::string created;
  std::int64_t seconds = 0;
  std::int64_t size = 0;
  std::string status;  // "done" when the file can be downloaded
  std::string url;
};

struct Recordings {
  std::vector<Recording> recordings;
};

// ---- server overview ----

struct Totals {
  std::int64_t users = 0;
  std::int64_t meetings = 0;
  std::int64_t sessions_week = 0;
  std::int64_t minutes = 0;
  std::uint64_t recordings = 0;  // bytes
  std::uint64_t uploads = 0;     // bytes
};

struct LiveMeeting {
  std::int64_t id = 0;
  std::string topic;
  std::string code;
  std::string passcode;
  std::string host;
  std::string started;
  std::int64_t present = 0;
};

struct ServerOverview {
  std::string version;
  Totals totals;
  std::vector<LiveMeeting> live;
};

// ---- administration ----

struct AdminUser {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  bool admin = false;
  std::string joined;
  std::int64_t meetings = 0;
  bool you = false;
  bool temporary_password = false;
};

struct Mail {
  std::string host;
  std::string port;  // text, as the server sends it
  std::string security;
  std::string username;
  std::string from;
  bool has_password = false;
  std::string links;
  bool on = false;
};

struct Turnstile {
  bool on = false;
  std::optional<std::string> source;  // "environment" when the keys come from the server's environment
  std::string site_key;
  std::string secret_hint;
};

struct AdminSettings {
  bool registration = false;
  std::int64_t worker_minutes = 0;
  std::int64_t max_participants = 0;
  std::vector<AdminUser> users;
  Turnstile turnstile;
  std::optional<Mail> mail;  // none from a server without e-mail
  std::string new_password;  // held, never shown
};

// ---- settings document ----

struct SettingsAccount {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  bool admin = false;
  std::string avatar;
  std::string timezone;
  std::string pmi;
  std::string host_key;
  std::string since;
};

struct Settings {
  SettingsAccount account;
  Json defaults;  // always a JSON object
  Json prefs;     // always a JSON object
  StringMap option_labels;
  StringMap pref_labels;
  std::vector<std::string> timezones;
  std::optional<AdminSettings> admin;  // only for an administrator
  std::string version;
};

// Everything read_record reads, each instantiated once (in records.cpp).
#define KEST_API_READABLE(X) \
  X(Me)                      \
  X(std::optional<Me>)       \
  X(Hello)                   \
  X(MeetingConfig)           \
  X(Entry)                   \
  X(Waiting)                 \
  X(std::vector<Waiting>)    \
  X(ChatFile)                \
  X(ChatMessage)             \
  X(ChatHistory)             \
  X(Meeting)                 \
  X(Home)                    \
  X(PastSession)             \
  X(MeetingList)             \
  X(Recording)               \
  X(Recordings)              \
  X(Totals)                  \
  X(LiveMeeting)             \
  X(ServerOverview)          \
  X(AdminUser)               \
  X(Mail)                    \
  X(Turnstile)               \
  X(AdminSettings)           \
  X(SettingsAccount)         \
  X(Settings)

#define KEST_API_EXTERN_READ(R) extern template std::expected<R, ReadFailure> read_record<R>(Json &&);
KEST_API_READABLE(KEST_API_EXTERN_READ)
#undef KEST_API_EXTERN_READ

}  // namespace kest::api
